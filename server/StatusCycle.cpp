#include "server/StatusCycle.h"

#include "common/ServerSettings.h"

namespace StatusCycle {

namespace {
constexpr int FirstBannerPhase = 1;
constexpr int SecondBannerPhase = 12;
constexpr int RuleAPhase = 4;
constexpr int RuleBPhase = 6;

// One phase while running: the number of full stops behind "运行中" (none
// to write: -1) and the tray text, where "\r" breaks the upper line from
// the lower one.
struct Row
{
    int dots;
    const char16_t *tray;
};

constexpr Row Rows[Phases] = {
    {0, u"\rK"},   {-1, u"K"},    {-1, u"K\rE"}, {1, u"E"},     {-1, u"E\rS"}, //  1- 5
    {-1, u"S"},    {2, u"S\rT"},  {-1, u"T"},    {-1, u"T\rR"}, {-1, u"R"},    //  6-10
    {3, u"R\rA"},  {-1, u"A"},    {-1, u"A\rV"}, {4, u"V"},     {-1, u"V\rO"}, // 11-15
    {-1, u"O"},    {5, u"O\rN"},  {-1, u"N"},    {-1, u"N\r"},  {6, u""},      // 16-20
};

std::optional<QString> bannerOf(int phase, const Banners &banners)
{
    if (phase == FirstBannerPhase)
        return banners.first;
    if (phase == SecondBannerPhase)
        return banners.second;
    return std::nullopt;
}

// Rule A hides the window once, shown or not; rule B hides it once more when
// the room starts by itself and the operator has shown the window again.
bool ruleAHides(const State &state, const Conditions &conditions)
{
    return state.phase == RuleAPhase && ServerSettings::isOn(conditions.SYS3) && !state.firstHideDone;
}

bool ruleBHides(const State &state, const Conditions &conditions)
{
    return state.phase == RuleBPhase && !state.secondHideDone && ServerSettings::isOn(conditions.SYS3)
           && ServerSettings::isOn(conditions.SYS2) && conditions.windowShown;
}
} // namespace

Tick tick(const State &state, const Conditions &conditions, const Banners &banners)
{
    Q_ASSERT(state.phase >= 1 && state.phase <= Phases);
    Tick result;
    result.next = state;
    result.panel0 = bannerOf(state.phase, banners);
    if (conditions.running) {
        const Row &row = Rows[state.phase - 1];
        if (row.dots >= 0)
            result.panel1 = QStringLiteral("运行中") + QString(row.dots, QLatin1Char('.'));
        result.trayText = QString::fromUtf16(row.tray);
    }
    if (ruleAHides(state, conditions)) {
        result.hideWindow = true;
        result.next.firstHideDone = true;
    }
    if (ruleBHides(state, conditions)) {
        result.hideWindow = true;
        result.next.secondHideDone = true;
    }
    result.next.phase = state.phase % Phases + 1;
    return result;
}

QString firstBanner(const QString &roomName, qint64 port)
{
    return QStringLiteral("梭哈服务器　房间：%1　端口：%2").arg(roomName).arg(port);
}

QString secondBanner(const QString &version, int tables)
{
    return QStringLiteral("Kestravon %1　开放 %2 张桌子，每桌 4 座").arg(version).arg(tables);
}

} // namespace StatusCycle
