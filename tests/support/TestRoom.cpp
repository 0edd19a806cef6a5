#include "support/TestRoom.h"

#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/Schema.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"
#include "support/LocalPorts.h"
#include "support/Wait.h"

#include <QFile>

ServerSettings TestRoom::defaultSettings()
{
    ServerSettings settings;
    settings.TABLES = 4;
    settings.BONUS = QStringLiteral("5");
    settings.COUNTS = QStringLiteral("10");
    settings.NOPOINT = QStringLiteral("1");
    settings.PLAYROOM = QStringLiteral("测试房间");
    return settings;
}

ServerSettings TestRoom::withSwitches(qint32 sys1, qint32 sys2, qint32 sys3, qint32 sys4)
{
    ServerSettings settings = defaultSettings();
    settings.SYS1 = sys1;
    settings.SYS2 = sys2;
    settings.SYS3 = sys3;
    settings.SYS4 = sys4;
    return settings;
}

TestRoom::TestRoom(const ServerSettings &settings, std::optional<qint64> givenPort)
    : port_(givenPort ? *givenPort : LocalPorts::unclaimedPort()), previousDir_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
    writeIni("[SYS]\nPORT=" + QByteArray::number(port_) + "\n");
    QFile(path(QStringLiteral("kpdb.dat"))).open(QIODevice::WriteOnly);
    DatabaseConfig config;
    config.database = path(QStringLiteral("kpdb.dat"));
    database_ = std::make_unique<Database>(config);
    query_ = std::make_unique<QueryObject>(*database_, QStringLiteral("TestRoom"));
    Schema::create(*database_);
    Schema::insertRoom(*query_, port_, settings);
}

TestRoom::~TestRoom()
{
    form_.reset();
    host_.reset();
    query_.reset();
    database_.reset();
    QDir::setCurrent(previousDir_);
}

void TestRoom::writeIni(const QByteArray &contents)
{
    QFile file(path(QStringLiteral("info.ini")));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
}

int TestRoom::execute(const QString &sql, const QVariantList &values)
{
    return query_->execute(sql, values);
}

QString TestRoom::scalar(const QString &sql, const QVariantList &values)
{
    query_->run(sql, values);
    const QString text = query_->text(0);
    query_->close();
    return text;
}

void TestRoom::addAccount(const QString &name, const QString &password, qint64 counts)
{
    execute(QStringLiteral("INSERT INTO USERDATA (Name, Pswd, Counts, Sex, Age, Email, Oicq, Tel, Handset)"
                           " VALUES (?, ?, ?, '', '', '', '', '', '')"),
            {name, password, counts});
}

void TestRoom::addCard(const QString &cardId, const QString &password, qint64 number, int marker)
{
    execute(QStringLiteral("INSERT INTO APPEND (CARDID, PASSWD, NUMBER, MARKER) VALUES (?, ?, ?, ?)"),
            {cardId, password, number, marker});
}

void TestRoom::setAdminPassword(int id, const QString &password)
{
    execute(QStringLiteral("INSERT OR REPLACE INTO USERREG (ID, CD) VALUES (?, ?)"), {id, password});
}

RoomHost &TestRoom::host(qint64 unsentLimit)
{
    if (!host_) {
        RoomHost::Options options;
        options.unsentLimit = unsentLimit;
        host_ = std::make_unique<RoomHost>(resolver, options);
        host_->addObserver(observer);
    }
    return *host_;
}

RoomHost &TestRoom::activatedHost()
{
    RoomHost &room = host();
    room.loadSettings();
    room.activate();
    return room;
}

TMainForm &TestRoom::form(bool trayAvailable)
{
    if (!form_) {
        TMainForm::Services services;
        services.prompt = &prompt;
        services.trayAvailable = trayAvailable;
        form_ = std::make_unique<TMainForm>(host(), services);
    }
    return *form_;
}

TMainForm &TestRoom::activatedForm(bool trayAvailable)
{
    TMainForm &window = form(trayAvailable);
    window.show();
    if (!Wait::until([&] { return window.activated(); }))
        qWarning("TestRoom: the window was not activated in time");
    return window;
}

quint16 TestRoom::serverPort()
{
    return host().serverPort();
}
