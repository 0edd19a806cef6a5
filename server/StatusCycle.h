#pragma once
// The status timer's cycle of 20 phases, one every 500 ms: status panel 0
// alternates two banner texts whether or not the server runs; while it runs,
// panel 1 counts up "运行中" with full stops and the tray icon spells
// KESTRAVON letter by letter, each letter entering on the lower line and
// leaving on the upper one. Two phases carry the rules that hide the main
// window by itself after start-up, each at most once per run.
//
// Pure: a tick is computed from the timer's state and what the window tells
// it, so that the whole cycle can be checked without waiting for it.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace StatusCycle {

constexpr int Phases = 20;
constexpr int PeriodMs = 500;

struct State
{
    int phase = 1;
    // The once-flags of auto-hide rules A (phase 4) and B (phase 6).
    bool firstHideDone = false;
    bool secondHideDone = false;
};

// Read afresh at every tick: a switch saved by the operator counts from the
// next tick on.
struct Conditions
{
    bool running = false;
    qint32 SYS2 = 0;
    qint32 SYS3 = 0;
    bool windowShown = false;
};

struct Banners
{
    QString first;
    QString second;
};

// What one tick changes; an empty optional changes nothing.
struct Tick
{
    std::optional<QString> panel0;
    std::optional<QString> panel1;
    std::optional<QString> trayText;
    bool hideWindow = false;
    State next;
};

Tick tick(const State &state, const Conditions &conditions, const Banners &banners);

// The banner texts of panel 0: the room and the port it listens on; the
// program's version and the number of tables in use.
QString firstBanner(const QString &roomName, qint64 port);
QString secondBanner(const QString &version, int tables);

} // namespace StatusCycle
