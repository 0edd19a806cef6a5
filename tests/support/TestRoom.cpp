#include "support/TestRoom.h"

#include "data/AccountStore.h"
#include "data/AdminStore.h"
#include "data/CardStore.h"
#include "data/Database.h"
#include "data/QueryObject.h"
#include "data/RoomStore.h"
#include "data/Schema.h"
#include "room/RoomHost.h"
#include "server/TMainForm.h"

#include <QFile>
#include <QTest>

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

TestRoom::TestRoom(const ServerSettings &settings, qint64 port, Backend backend)
    : previousDir_(QDir::currentPath())
{
    QDir::setCurrent(dir_.path());
    QByteArray ini = "[SYS]\nPORT=" + QByteArray::number(port) + "\n";
    if (backend == Backend::Postgres) {
        postgres_.emplace();
        config_ = postgres_->config();
        ini += QStringLiteral("[DB]\nDriver=postgres\nHost=%1\nPort=%2\nUser=%3\nDatabase=%4\n")
                   .arg(config_.host)
                   .arg(config_.port)
                   .arg(config_.user, config_.database)
                   .toUtf8();
        qputenv("KP_DB_PASSWORD", config_.password.toUtf8());
    } else {
        QFile(path(QStringLiteral("kpdb.dat"))).open(QIODevice::WriteOnly);
        config_.database = path(QStringLiteral("kpdb.dat"));
    }
    writeIni(ini);
    database_ = std::make_unique<Database>(config_);
    query_ = std::make_unique<QueryObject>(*database_, QStringLiteral("TestRoom"));
    Schema::createMissing(*database_);
    RoomStore(*query_).insert(port, settings);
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
    AccountStore(*query_).create(name, password, Profile{}, counts);
}

void TestRoom::addCard(const QString &cardId, const QString &password, qint64 number, int marker)
{
    CardStore(*query_).add(cardId, password, number);
    // A card marked by hand, without the time of a real use.
    execute(QStringLiteral("UPDATE APPEND SET MARKER = ? WHERE CARDID = ?"), {marker, cardId});
}

void TestRoom::setAdminPassword(int id, const QString &password)
{
    AdminStore(*query_).setPassword(AdminStore::numbers().at(id / 1000 - 1), password);
}

RoomHost &TestRoom::host(qint64 unsentLimit)
{
    if (!host_) {
        RoomHost::Options options;
        options.unsentLimit = unsentLimit;
        host_ = std::make_unique<RoomHost>(resolver, options);
        host_->addObserver(observer);
        // The recording observer hears every traffic line, as a view would.
        host_->keepTrafficList();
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
    if (!QTest::qWaitFor([&] { return window.activated(); }))
        qWarning("TestRoom: the window was not activated in time");
    return window;
}

quint16 TestRoom::serverPort()
{
    return host().serverPort();
}
