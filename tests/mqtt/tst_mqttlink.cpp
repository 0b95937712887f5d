#include "broker.h"
#include "commandbuilder.h"
#include "mqttlink.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <mosquitto.h>

namespace {
// A link started, with its log lines.
struct Watched {
    explicit Watched(const MqttSettings &settings)
        : link(settings)
    {
        QObject::connect(&link, &MqttLink::event, &link,
                         [this](const QString &line) { events << line; });
        link.start();
    }
    bool connected()
    {
        return runUntil([this] { return link.isConnected(); }, 15000);
    }
    bool logged(const QString &line)
    {
        return runUntil([&] { return events.contains(line); }, 15000);
    }
    QByteArray log() const { return events.join(u'\n').toUtf8(); }

    MqttLink link;
    QStringList events;
};

// Well formed, as the relay checks a discovery prefix made from it: no empty level.
QString uniquePrefix()
{
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    return QStringLiteral("tst/%1/%2%3")
        .arg(QCoreApplication::applicationPid())
        .arg(QString::fromLatin1(QTest::currentTestFunction()), tag.isEmpty() ? tag : u'/' + tag);
}

QByteArray topicOf(const MqttSettings &settings, const QString &leaf)
{
    return (settings.prefix + u'/' + leaf).toUtf8();
}

QString idOf(const MqttSettings &settings)
{
    return QString::fromLatin1(settings.clientId());
}

// What a relay with the outputs of `keys` tells of itself.
RelayFacts factsWith(const QStringList &keys)
{
    RelayFacts facts;
    facts.started = QDateTime::currentDateTimeUtc();
    facts.version = u"1.0.0"_qs;
    for (const QString &key : keys) {
        OutputFacts output;
        output.key = output.name = key;
        output.serial = output.connected = key == u"serial";
        facts.outputs.push_back(output);
    }
    return facts;
}

// The switches' configs a hub finds under `discoveryPrefix`.
QStringList announced(quint16 port, const QString &discoveryPrefix, qsizetype expected = 15)
{
    Far hub(port, {(discoveryPrefix + u"/switch/#"_qs).toUtf8()});
    if (hub.subscribed())
        runUntil([&] { return hub.messages.size() >= expected; }, 1000);
    QStringList topics;
    for (const Message &message : std::as_const(hub.messages))
        if (!message.payload.isEmpty())
            topics << QString::fromUtf8(message.topic);
    return topics;
}

const QByteArray Started = QByteArray::fromHex("C6F4B6AF"); // 启动 in GBK
const QByteArray Stopped = QByteArray::fromHex("B9D8B1D5"); // 关闭 in GBK
} // namespace

class tst_MqttLink : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsUrls_data();
    void readsUrls();
    void onlineRetainedThenOfflineOnCleanStop();
    void publishesCommandAndStateOnce_data();
    void publishesCommandAndStateOnce();
    void passesRequestsOnAsSent_data();
    void passesRequestsOnAsSent();
    void retainedRequestIsToldNotCarriedOut();
    void twoRelaysOnOnePrefixBothStay();
    void takenOverBacksOff();
    void oldBrokerHungIsNoticed();
    void oversizedRequestNeverArrives();
    void announcedAsTheHubReadsIt();
    void announcementFollowsTheSettings();
    void actsOnlyOnItsOwnMarker_data();
    void actsOnlyOnItsOwnMarker();
    void refusedLoginNamesTheReason_data();
    void refusedLoginNamesTheReason();
    void brokerDownAtStartGetsTheLatestCommand();
    void reconnectsAfterLosingTheBroker();
    void tls_data();
    void tls();

private:
    MqttSettings plain(quint16 port) const
    {
        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        settings.prefix = uniquePrefix();
        return settings;
    }
    QString where(quint16 port) const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    Broker m_broker;
};

void tst_MqttLink::initTestCase()
{
    QVERIFY2(m_broker.read(), "no broker: run through CTest, whose fixture starts one");
    mosquitto_lib_init();
}

void tst_MqttLink::readsUrls_data()
{
    // What is read, as USER@HOST:PORT/PREFIX (and " TLS"), or a part of why not.
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("host only") << u"mqtt://hub"_qs << u"@hub:1883/morvane"_qs;
    QTest::newRow("all parts") << u"mqtt://alice@hub.example:1884/home/relay"_qs
                               << u"alice@hub.example:1884/home/relay"_qs;
    QTest::newRow("spaces and capitals")
        << u"  MQTT://Hub.Example/  "_qs << u"@hub.example:1883/morvane"_qs;
    QTest::newRow("IPv6") << u"mqtt://[::1]:1885"_qs << u"@::1:1885/morvane"_qs;
    QTest::newRow("Chinese prefix") << u"mqtt://hub/家/客厅"_qs << u"@hub:1883/家/客厅"_qs;
    QTest::newRow("mqtts") << u"mqtts://hub"_qs
                           << (MqttSettings::hasTls() ? u"@hub:8883/morvane TLS"_qs
                                                      : u"本版本不支持 TLS"_qs);
    QTest::newRow("password") << u"mqtt://alice:secret@hub"_qs << u"mqtt_password"_qs;
    QTest::newRow("other scheme") << u"http://hub"_qs << u"应为 mqtt://"_qs;
    QTest::newRow("no scheme") << u"hub:1883"_qs << u"应为 mqtt://"_qs;
    QTest::newRow("no host") << u"mqtt:///morvane"_qs << u"缺少服务器主机名"_qs;
    QTest::newRow("port 0") << u"mqtt://hub:0"_qs << u"端口"_qs;
    QTest::newRow("port too big") << u"mqtt://hub:65536"_qs << u"“mqtt://hub:65536”"_qs;
    QTest::newRow("query") << u"mqtt://hub?qos=2"_qs << u"应为 mqtt://"_qs;
    QTest::newRow("wildcard") << u"mqtt://hub/home/+"_qs << u"主题前缀"_qs;
    QTest::newRow("empty level") << u"mqtt://hub/home//relay"_qs << u"主题前缀"_qs;
    QTest::newRow("trailing slash") << u"mqtt://hub/home/"_qs << u"主题前缀"_qs;
}

void tst_MqttLink::readsUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, outcome);
    const Result<MqttSettings> read = MqttSettings::fromUrl(url);
    const QString got = read ? QStringLiteral("%1@%2:%3/%4%5")
                                   .arg(read->user, read->host)
                                   .arg(read->port)
                                   .arg(read->prefix, read->tls ? u" TLS"_qs : QString())
                             : read.error();
    QVERIFY2(read ? got == outcome && read->password.isEmpty() : got.contains(outcome),
             qPrintable(got));
    // A password typed by mistake must not end up in a log.
    QVERIFY2(!got.contains(u"secret"), qPrintable(got));
}

void tst_MqttLink::onlineRetainedThenOfflineOnCleanStop()
{
    const MqttSettings settings = plain(m_broker.port);
    const QByteArray status = topicOf(settings, QStringLiteral("status"));
    Far watcher(m_broker.port, {status});
    QVERIFY(watcher.subscribed());

    Watched watched(settings);
    QVERIFY(watched.connected());
    QVERIFY(watched.logged(QStringLiteral("已连接 MQTT 服务器 %1（主题前缀 %2，客户端标识 %3）")
                               .arg(where(m_broker.port), settings.prefix, idOf(settings))));
    const QList<Message> online = retainedAt(m_broker.port, status);
    QCOMPARE(online.size(), 1);
    QCOMPARE(online[0].payload, QByteArray("online"));
    QVERIFY(online[0].retain);

    const qint64 logOffset = m_broker.logSize();
    QSignalSpy stopped(&watched.link, &MqttLink::stopped);
    QElapsedTimer clock;
    clock.start();
    watched.link.stop();
    QVERIFY(stopped.wait(1000));
    QVERIFY2(clock.elapsed() < 600, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!watched.link.isConnected());

    const QList<Message> offline = retainedAt(m_broker.port, status);
    QCOMPARE(offline.size(), 1);
    QCOMPARE(offline[0].payload, QByteArray("offline"));
    QVERIFY(offline[0].retain);
    // Said by the link itself, then a DISCONNECT: the broker has no will to publish.
    QTest::qWait(300);
    QCOMPARE(watcher.on(status).size(), 2);
    const QString log = m_broker.log(logOffset);
    QVERIFY2(log.contains(QRegularExpression(u"Client morvane[0-9a-f]{16} disconnected\\."_qs)),
             qPrintable(log));
    QVERIFY2(!log.contains(u"closed its connection"), qPrintable(log));
    QCOMPARE(stopped.size(), 1);
}

void tst_MqttLink::publishesCommandAndStateOnce_data()
{
    QTest::addColumn<bool>("gbk");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("commandBytes");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QByteArray>("stateBytes");

    QTest::newRow("UTF-8 on") << false << u"空调=启动"_qs << QByteArray("空调=启动") << u"空调"_qs
                              << QByteArray("启动");
    QTest::newRow("UTF-8 off") << false << u"电视=关闭"_qs << QByteArray("电视=关闭") << u"电视"_qs
                               << QByteArray("关闭");
    QTest::newRow("GBK on") << true << u"空调=启动"_qs << Bytes::On << u"空调"_qs << Started;
    QTest::newRow("GBK off") << true << u"电视=关闭"_qs << Bytes::TvOff << u"电视"_qs << Stopped;
    // 灯 ends the word too: the state belongs to 近光灯.
    QTest::newRow("GBK high beam")
        << true << u"近光灯=启动"_qs << Bytes::HighBeamOn << u"近光灯"_qs << Started;
}

void tst_MqttLink::publishesCommandAndStateOnce()
{
    QFETCH(bool, gbk);
    QFETCH(QString, command);
    QFETCH(QByteArray, commandBytes);
    QFETCH(QString, device);
    QFETCH(QByteArray, stateBytes);

    MqttSettings settings = plain(m_broker.port);
    settings.encoding = gbk ? MqttSettings::Encoding::Gbk : MqttSettings::Encoding::Utf8;
    const QByteArray commandTopic = topicOf(settings, QStringLiteral("command"));
    // Topics are UTF-8 whatever the payloads are.
    const QByteArray stateTopic = topicOf(settings, QStringLiteral("state/") + device);
    Far far(m_broker.port, {commandTopic, topicOf(settings, QStringLiteral("state/#"))});
    QVERIFY(far.subscribed());
    Watched watched(settings);
    QVERIFY(watched.connected());

    watched.link.publishCommand(QString(), true);
    watched.link.publishCommand(command, true);
    QVERIFY(runUntil([&] { return far.messages.size() >= 2; }, 5000));
    QTest::qWait(300);
    QCOMPARE(far.messages.size(), 2);
    const QList<Message> commands = far.on(commandTopic);
    QCOMPARE(commands.size(), 1);
    QCOMPARE(commands[0].payload, commandBytes);
    QCOMPARE(commands[0].qos, 1);
    const QList<Message> states = far.on(stateTopic);
    QCOMPARE(states.size(), 1);
    QCOMPARE(states[0].payload, stateBytes);

    // Commands are events, states are facts a newcomer should find.
    QVERIFY(retainedAt(m_broker.port, commandTopic).isEmpty());
    const QList<Message> retained = retainedAt(m_broker.port, stateTopic);
    QCOMPARE(retained.size(), 1);
    QCOMPARE(retained[0].payload, stateBytes);
    QVERIFY(retained[0].retain);
}

void tst_MqttLink::passesRequestsOnAsSent_data()
{
    QTest::addColumn<QByteArray>("payload");

    QTest::newRow("UTF-8") << QByteArray("打开空调");
    QTest::newRow("GBK") << Bytes::TurnOn;
    QTest::newRow("two fields") << QByteArray("关闭电视,打开空调\r\n");
    QTest::newRow("NUL and junk") << QByteArray("\x00\xff\x81", 3);
    // What clearing a retained request sends: no request, and nothing to tell.
    QTest::newRow("empty") << QByteArray();
}

void tst_MqttLink::passesRequestsOnAsSent()
{
    QFETCH(QByteArray, payload);

    const MqttSettings settings = plain(m_broker.port);
    Watched watched(settings);
    QSignalSpy arrived(&watched.link, &MqttLink::requestArrived);
    QVERIFY(watched.connected());
    // The subscription is made right after connecting; a retained request would not prove it.
    QVERIFY(runUntil([&] {
        return m_broker.log().contains(
            QString::fromUtf8(topicOf(settings, QStringLiteral("request"))));
    }));

    Far far(m_broker.port, {});
    QVERIFY(far.subscribed());
    far.publish(topicOf(settings, QStringLiteral("command")), "空调=启动");
    far.publish(topicOf(settings, QStringLiteral("request")), payload);
    far.publish(topicOf(settings, QStringLiteral("request")), "打开空调");
    const qsizetype expected = payload.isEmpty() ? 1 : 2;
    QVERIFY(runUntil([&] { return arrived.size() == expected; }, 5000));
    QCOMPARE(arrived[0][0].toByteArray(), payload.isEmpty() ? QByteArray("打开空调") : payload);
    QTest::qWait(200);
    QCOMPARE(arrived.size(), expected);
    QCOMPARE(watched.events.size(), 1);
}

// Left on the broker by `mosquitto_pub -r`: told once with the way to clear it, across
// connections, while requests sent afterwards still pass.
void tst_MqttLink::retainedRequestIsToldNotCarriedOut()
{
    const MqttSettings settings = plain(m_broker.port);
    const QByteArray request = topicOf(settings, QStringLiteral("request"));
    Far far(m_broker.port, {});
    QVERIFY(far.subscribed());
    far.publish(request, "打开空调", true);
    auto clear = qScopeGuard([&] { far.publish(request, {}, true); });
    QVERIFY(runUntil([&] { return !retainedAt(m_broker.port, request).isEmpty(); }, 5000));

    const QString told =
        QStringLiteral(
            "MQTT 主题 %1 上有一条保留的请求，不执行；请清除它：mosquitto_pub -r -n -t '%1'")
            .arg(QString::fromUtf8(request));
    Watched watched(settings);
    QSignalSpy arrived(&watched.link, &MqttLink::requestArrived);
    QVERIFY2(watched.logged(told), watched.log().constData());
    far.publish(request, "关闭空调");
    QVERIFY(runUntil([&] { return arrived.size() == 1; }, 5000));
    QCOMPARE(arrived[0][0].toByteArray(), QByteArray("关闭空调"));

    QSignalSpy stopped(&watched.link, &MqttLink::stopped);
    watched.link.stop();
    QVERIFY(stopped.wait(1000));
    watched.link.start();
    QVERIFY(watched.connected());
    QTest::qWait(500);
    QCOMPARE(arrived.size(), 1);
    QCOMPARE(watched.events.count(told), 1);
}

// Two relays of one machine on one prefix, of different instances: neither knocks the other off
// the broker, and each says the other is there, naming its host.
void tst_MqttLink::twoRelaysOnOnePrefixBothStay()
{
    MqttSettings first = plain(m_broker.port);
    first.discoveryPrefix = first.prefix + u"/ha"_qs;
    MqttSettings second = first;
    first.instance = QStringLiteral("a");
    second.instance = QStringLiteral("b");
    Watched one(first), other(second);
    QVERIFY(one.connected() && other.connected());
    const QString told = QStringLiteral("另一个 morvane-relay（主机 %1，客户端标识 ")
                             .arg(QSysInfo::machineHostName());
    QVERIFY(runUntil([&] { return one.log().contains(told.toUtf8()); }, 5000));
    QVERIFY(runUntil([&] { return other.log().contains(told.toUtf8()); }, 5000));
    QTest::qWait(2500);
    QVERIFY(one.link.isConnected() && other.link.isConnected());
    for (const Watched *watched : {&one, &other}) {
        QCOMPARE(watched->events.size(), 2);
        QCOMPARE(watched->events.filter(told).size(), 1);
    }
    QVERIFY(first.clientId() != second.clientId());

    // Each keeps its switches, the hub back or not; greetings from anyone are told a few a second.
    QCOMPARE(announced(m_broker.port, first.discoveryPrefix, 30).size(), 30);
    Far far(m_broker.port, {});
    QVERIFY(far.subscribed());
    far.publish((first.discoveryPrefix + u"/status"_qs).toUtf8(), "online");
    for (int i = 0; i < 200; ++i)
        far.publish(topicOf(first, u"hello"_qs),
                    R"({"client_id":"x)" + QByteArray::number(i) + "\"}");
    QTest::qWait(2500);
    QCOMPARE(announced(m_broker.port, first.discoveryPrefix, 30).size(), 30);
    QVERIFY2(one.events.size() <= 2 + 2 * 5, one.log().constData());
}

// Two links of one client id, as two relays started from one copied settings file on machines that
// share an id: each takes the session over from the other, more and more slowly, not every second.
void tst_MqttLink::takenOverBacksOff()
{
    const MqttSettings settings = plain(m_broker.port);
    Watched one(settings), other(settings);
    QTest::qWait(8000);
    const qsizetype connections =
        one.events.filter(u"已连接"_qs).size() + other.events.filter(u"已连接"_qs).size();
    QVERIFY2(connections <= 8, qPrintable(one.log() + '\n' + other.log()));
}

// A broker that lets the relay in, then hangs: still taking connections, answering nothing. The
// relay notices within twice its keepalive and a second, says so, and tries again as ever.
// A broker that speaks only MQTT 3.1.1 refuses MQTT 5 and is then spoken to in 3.1.1, without a
// word; once it stops answering, that is noticed within two keepalives and two seconds, as the
// library counts whole seconds and its housekeeping runs once a second.
void tst_MqttLink::oldBrokerHungIsNoticed()
{
    QTcpServer hung;
    QVERIFY(hung.listen(QHostAddress::LocalHost));
    QList<char> levels; // the protocol level of each CONNECT
    QObject::connect(&hung, &QTcpServer::newConnection, [&] {
        QTcpSocket *client = hung.nextPendingConnection();
        QObject::connect(client, &QTcpSocket::readyRead, client, [&, client] {
            const QByteArray connect = client->readAll();
            levels << connect.at(connect.indexOf("MQTT") + 4);
            if (levels.size() > 2)
                return;
            // CONNACK: unacceptable protocol version, or accepted, as MQTT 3.1.1 words them.
            client->write(QByteArray::fromHex(levels.last() == 5 ? "20020001" : "20020000"));
            if (levels.last() == 5)
                client->disconnectFromHost();
            QObject::disconnect(client, &QTcpSocket::readyRead, nullptr, nullptr);
        });
    });
    MqttSettings settings = plain(hung.serverPort());
    settings.keepAlive = 5; // the least the library takes
    Watched watched(settings);
    QVERIFY2(watched.connected(), watched.log().constData());
    QCOMPARE(levels, (QList<char>{5, 4}));
    QElapsedTimer clock;
    clock.start();
    const QString lost = QStringLiteral("与 MQTT 服务器 %1 的连接已断开：服务器无响应，正在重连")
                             .arg(where(hung.serverPort()));
    QVERIFY2(watched.logged(lost), watched.log().constData());
    QVERIFY2(clock.elapsed() < 2 * 5000 + 2500, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(runUntil([&] { return levels.size() == 3; }, 3000));
    QCOMPARE(levels.last(), char(4));
    QCOMPARE(watched.events.size(), 2);
}

// A message too large for any request is dropped by the broker, never read by the relay; the
// requests after it pass, as do those of a burst.
void tst_MqttLink::oversizedRequestNeverArrives()
{
    const MqttSettings settings = plain(m_broker.port);
    Watched watched(settings);
    QSignalSpy arrived(&watched.link, &MqttLink::requestArrived);
    QVERIFY(watched.connected());
    const QByteArray request = topicOf(settings, QStringLiteral("request"));
    QVERIFY(runUntil([&] { return m_broker.log().contains(QString::fromUtf8(request)); }));
    Far far(m_broker.port, {});
    QVERIFY(far.subscribed());
    far.publish(request, QByteArray(4 << 20, 'x'));
    far.publish(request, QByteArray(16384, 'y'));
    far.publish(request, "打开空调");
    QVERIFY(runUntil([&] { return arrived.size() == 2; }, 10000));
    QCOMPARE(arrived[0][0].toByteArray(), QByteArray(16384, 'y'));
    QCOMPARE(arrived[1][0].toByteArray(), QByteArray("打开空调"));
    QVERIFY(watched.link.isConnected());

    // A burst while the relay is held up is kept by the broker, not dropped.
    arrived.clear();
    for (int i = 0; i < 3000; ++i)
        far.publish(request, QByteArray::number(i));
    QThread::msleep(1000);
    // All of them, however slowly a loaded machine (or Wine) hands them over.
    QVERIFY2(runUntil([&] { return arrived.size() == 3000; }, 40000),
             qPrintable(QString::number(arrived.size())));
    QCOMPARE(arrived.last()[0].toByteArray(), QByteArray("2999"));
}

// The switches as a hub's discovery reads them: retained JSON at DPREFIX/switch/NODE/ID/config,
// with the fields it needs to drive the relay through its request topic and show its states; in
// the same device, the diagnostics, each with a state the broker keeps.
void tst_MqttLink::announcedAsTheHubReadsIt()
{
    MqttSettings settings = plain(m_broker.port);
    settings.discoveryPrefix = settings.prefix + u"/ha"_qs;
    settings.encoding = MqttSettings::Encoding::Gbk;
    Far hub(m_broker.port, {(settings.discoveryPrefix + u"/+/+/+/config"_qs).toUtf8()});
    QVERIFY(hub.subscribed());
    Watched watched(settings);
    const QString udp = u"udp_"_qs + QString::fromLatin1(QByteArray("10.0.0.9:8888").toHex());
    watched.link.publishDiagnostics(factsWith({udp, u"serial"_qs}), true);
    QVERIFY(watched.connected());
    QVERIFY(runUntil([&] { return hub.messages.size() >= 22; }, 5000));
    QTest::qWait(300);
    QCOMPARE(hub.messages.size(), 22);

    const QRegularExpression topicShape(
        QRegularExpression::escape(settings.discoveryPrefix) +
        u"/(switch|binary_sensor|sensor)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config"_qs);
    QSet<QString> names, ids, nodes;
    QMap<QString, QJsonObject> diagnostics; // by unique id
    for (const Message &message : std::as_const(hub.messages)) {
        const QRegularExpressionMatch topic = topicShape.match(QString::fromUtf8(message.topic));
        QVERIFY2(topic.hasMatch(), message.topic.constData());
        nodes << topic.captured(2);
        const QJsonObject config = QJsonDocument::fromJson(message.payload).object();
        ids << config.value(u"unique_id"_qs).toString();
        const QJsonObject device = config.value(u"device"_qs).toObject();
        QCOMPARE(device.value(u"identifiers"_qs).toArray().first().toString(), topic.captured(2));
        for (const QString &field : {u"name"_qs, u"model"_qs, u"sw_version"_qs})
            QVERIFY2(!device.value(field).toString().isEmpty(), qPrintable(field));
        const QJsonObject availability = config.value(u"availability"_qs).toArray()[0].toObject();
        QCOMPARE(availability.value(u"topic"_qs).toString(),
                 QString::fromUtf8(topicOf(settings, u"status"_qs)));
        QVERIFY(message.retain || !retainedAt(m_broker.port, message.topic).isEmpty());
        if (topic.captured(1) != u"switch") {
            QCOMPARE(config.value(u"entity_category"_qs).toString(), u"diagnostic"_qs);
            diagnostics.insert(config.value(u"unique_id"_qs).toString(), config);
            continue;
        }
        const QString name = config.value(u"name"_qs).toString();
        names << name;
        QCOMPARE(config.value(u"command_topic"_qs).toString(),
                 QString::fromUtf8(topicOf(settings, u"request"_qs)));
        QCOMPARE(config.value(u"payload_on"_qs).toString(), u"打开"_qs + name);
        QCOMPARE(config.value(u"payload_off"_qs).toString(), u"关闭"_qs + name);
        QCOMPARE(config.value(u"state_topic"_qs).toString(),
                 QString::fromUtf8(topicOf(settings, u"state/"_qs + name)));
        QCOMPARE(config.value(u"state_on"_qs).toString(), u"启动"_qs);
        QCOMPARE(config.value(u"state_off"_qs).toString(), u"关闭"_qs);
        QCOMPARE(config.value(u"encoding"_qs).toString(), u"gbk"_qs);
        QVERIFY(!config.value(u"origin"_qs).toObject().value(u"name"_qs).toString().isEmpty());
    }
    QCOMPARE(nodes.size(), 1);
    QCOMPARE(ids.size(), 22);
    QCOMPARE(names.size(), 15);
    for (QStringView word : CommandBuilder::DeviceWords)
        QVERIFY(names.contains(word.toString()));

    // Each diagnostic shows what the broker keeps at its state topic, as the hub reads it.
    const QString node = *nodes.begin();
    const auto shown = [&](const QString &id) {
        const QJsonObject config = diagnostics.value(node + u'_' + id);
        const QByteArray state =
            retainedAt(m_broker.port, config.value(u"state_topic"_qs).toString().toUtf8())
                .value(0)
                .payload;
        const QString field = config.value(u"value_template"_qs)
                                  .toString()
                                  .remove(u"{{ value_json."_qs)
                                  .remove(u" }}"_qs);
        return field.isEmpty() ? QJsonValue(QString::fromUtf8(state))
                               : QJsonDocument::fromJson(state).object().value(field);
    };
    QCOMPARE(diagnostics.value(node + u"_serial"_qs).value(u"device_class"_qs), u"connectivity"_qs);
    QCOMPARE(shown(u"serial"_qs), u"ON"_qs);
    QCOMPARE(shown(udp), u"OFF"_qs);
    QCOMPARE(diagnostics.value(node + u'_' + udp).value(u"name"_qs), u"UDP 10.0.0.9:8888 连接"_qs);
    QCOMPARE(diagnostics.value(node + u"_commands"_qs).value(u"state_class"_qs),
             u"total_increasing"_qs);
    QCOMPARE(shown(u"commands"_qs).toInt(-1), 0);
    QCOMPARE(diagnostics.value(node + u"_started"_qs).value(u"device_class"_qs), u"timestamp"_qs);
    QVERIFY(QDateTime::fromString(shown(u"started"_qs).toString(), Qt::ISODate).isValid());
    QCOMPARE(shown(u"version"_qs), u"1.0.0"_qs);

    // The hub back after a restart is told again, once however often it says so.
    hub.messages.clear();
    for (int i = 0; i < 100; ++i)
        hub.publish((settings.discoveryPrefix + u"/status"_qs).toUtf8(), "online");
    QVERIFY(runUntil([&] { return hub.messages.size() >= 22; }, 5000));
    QTest::qWait(1500);
    QCOMPARE(hub.messages.size(), 22);
}

// Under another discovery prefix, or none, the announcement made before is withdrawn the way the
// hub expects: an empty retained config; so is an output's that is gone, and its state.
void tst_MqttLink::announcementFollowsTheSettings()
{
    MqttSettings settings = plain(m_broker.port);
    const auto configs = [&](const QString &discoveryPrefix) {
        Far hub(m_broker.port, {(discoveryPrefix + u"/#"_qs).toUtf8()});
        if (hub.subscribed())
            runUntil([&] { return hub.messages.size() >= 21; }, 1000);
        QStringList topics;
        for (const Message &message : std::as_const(hub.messages))
            if (!message.payload.isEmpty())
                topics << QString::fromUtf8(message.topic);
        return topics;
    };
    const auto runWith = [&](const QString &discoveryPrefix, const QString &output) {
        settings.discoveryPrefix = discoveryPrefix;
        Watched watched(settings);
        watched.link.publishDiagnostics(factsWith({output}), true);
        QSignalSpy stopped(&watched.link, &MqttLink::stopped);
        const bool connected = watched.connected();
        QTest::qWait(500);
        watched.link.stop();
        return connected && stopped.wait(1000);
    };
    const QString first = settings.prefix + u"/ha1"_qs, second = settings.prefix + u"/ha2"_qs;
    const QString serial = u"serial"_qs, udp = u"udp_61"_qs;
    QVERIFY(runWith(first, serial));
    const QStringList announced = configs(first);
    QCOMPARE(announced.size(), 21);
    QVERIFY(announced.filter(u"/binary_sensor/"_qs).first().endsWith(u"/serial/config"_qs));
    QVERIFY(runWith(first, serial));
    QCOMPARE(configs(first), announced); // the same topics after a restart
    QVERIFY(runWith(first, udp));
    QCOMPARE(configs(first).filter(u"/binary_sensor/"_qs).size(), 1);
    QVERIFY(configs(first).filter(u"/binary_sensor/"_qs).first().endsWith(u"/udp_61/config"_qs));
    QVERIFY(retainedAt(m_broker.port, topicOf(settings, u"output/serial"_qs)).isEmpty());
    QVERIFY(runWith(second, udp));
    QCOMPARE(configs(first).size(), 0);
    QCOMPARE(configs(second).size(), 21);
    QVERIFY(runWith(QString(), udp));
    QCOMPARE(configs(second).size(), 0);
    QVERIFY(retainedAt(m_broker.port, topicOf(settings, u"discovery"_qs)).isEmpty());
}

void tst_MqttLink::actsOnlyOnItsOwnMarker_data()
{
    QTest::addColumn<QByteArray>("marker"); // PREFIX, DPREFIX and NODE as the relay's
    QTest::addColumn<bool>("retained");

    QTest::newRow("NUL cutting the topic")
        << QByteArray(R"({"prefix":"PREFIX/victim\u0000","node":"x"})") << false;
    QTest::newRow("own node, NUL kept")
        << QByteArray(R"({"prefix":"PREFIX/victim\u0000","node":"NODE"})") << true;
    QTest::newRow("own, keys swapped")
        << QByteArray(R"({"prefix":"DPREFIX","node":"NODE"})") << false;
}

// What anyone publishes at PREFIX/discovery, now or kept for the next connection, withdraws
// neither the relay's switches nor any other retained message.
void tst_MqttLink::actsOnlyOnItsOwnMarker()
{
    QFETCH(QByteArray, marker);
    QFETCH(bool, retained);
    MqttSettings settings = plain(m_broker.port);
    settings.discoveryPrefix = settings.prefix + u"/ha"_qs;
    marker.replace("DPREFIX", settings.discoveryPrefix.toUtf8())
        .replace("PREFIX", settings.prefix.toUtf8())
        .replace("NODE", settings.clientId());
    const QByteArray victim = topicOf(settings, u"victim"_qs);
    Far far(m_broker.port, {});
    QVERIFY(far.subscribed());
    far.publish(victim, "kept", true);
    if (retained)
        far.publish(topicOf(settings, u"discovery"_qs), marker, true);
    Watched watched(settings);
    QVERIFY(watched.connected());
    QCOMPARE(announced(m_broker.port, settings.discoveryPrefix).size(), 15);
    if (!retained)
        far.publish(topicOf(settings, u"discovery"_qs), marker);
    QTest::qWait(500);
    QCOMPARE(retainedAt(m_broker.port, victim).value(0).payload, QByteArray("kept"));
    QCOMPARE(announced(m_broker.port, settings.discoveryPrefix).size(), 15);
}

void tst_MqttLink::refusedLoginNamesTheReason_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("reason"); // empty: accepted

    QTest::newRow("wrong password")
        << u"alice"_qs << u"wrong"_qs << u"未获授权（请检查用户名和密码）"_qs;
    QTest::newRow("no user") << QString() << QString() << u"未获授权（请检查用户名和密码）"_qs;
    QTest::newRow("right password") << u"alice"_qs << u"secret"_qs << QString();
}

void tst_MqttLink::refusedLoginNamesTheReason()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, reason);

    MqttSettings settings = plain(m_broker.authPort);
    settings.user = user;
    settings.password = password;
    const qint64 logOffset = m_broker.logSize();
    Watched watched(settings);
    if (reason.isEmpty()) {
        QVERIFY(watched.connected());
        return;
    }
    const QString line = QStringLiteral("MQTT 服务器 %1 拒绝登录：%2，稍后重试")
                             .arg(where(m_broker.authPort), reason);
    QVERIFY(watched.logged(line));
    // Tries again after 1 s, then 2 s, 4 s: three attempts in four seconds, and one line.
    QTest::qWait(4000);
    QCOMPARE(watched.events, QStringList{line});
    QVERIFY(!watched.link.isConnected());
    const QString attempt = QStringLiteral("on port %1.").arg(m_broker.authPort);
    QCOMPARE(m_broker.log(logOffset).count(attempt), 3);
}

void tst_MqttLink::brokerDownAtStartGetsTheLatestCommand()
{
    if (!Broker::canRestart())
        QSKIP("the broker cannot be restarted from here");
    const MqttSettings settings = plain(m_broker.port);
    const QByteArray commandTopic = topicOf(settings, QStringLiteral("command"));
    const QByteArray farId = "tst-far-" + QByteArray::number(QCoreApplication::applicationPid());
    {
        // A session the broker keeps for the far side across its restart.
        Far far(m_broker.port, {commandTopic}, farId);
        QVERIFY(far.subscribed());
    }
    QVERIFY(m_broker.run(QStringLiteral("stop")));
    auto restart = qScopeGuard([this] { m_broker.run(QStringLiteral("start")); });

    Watched watched(settings);
    const QString refused =
        QStringLiteral("无法连接 MQTT 服务器 %1：连接被拒绝，稍后重试").arg(where(m_broker.port));
    QVERIFY2(watched.logged(refused), watched.log().constData());
    watched.link.publishCommand(QStringLiteral("空调=启动"), true);
    watched.link.publishCommand(QStringLiteral("电视=关闭"), true);
    watched.link.publishCommand(QStringLiteral("空调=关闭"), true);
    QTest::qWait(2500); // two more attempts, refused the same way
    QCOMPARE(watched.events, QStringList{refused});

    restart.dismiss();
    QVERIFY(m_broker.run(QStringLiteral("start")));
    QVERIFY(watched.connected());
    QVERIFY(watched.logged(QStringLiteral("已连接 MQTT 服务器 %1（主题前缀 %2，客户端标识 %3）")
                               .arg(where(m_broker.port), settings.prefix, idOf(settings))));
    QCOMPARE(watched.events.size(), 2);

    Far far(m_broker.port, {}, farId);
    QVERIFY(runUntil([&] { return !far.messages.isEmpty(); }, 5000));
    QTest::qWait(300);
    QCOMPARE(far.messages.size(), 1);
    QCOMPARE(far.messages[0].payload, QByteArray("空调=关闭"));
    // Both appliances' states, the latest of each.
    QCOMPARE(
        retainedAt(m_broker.port, topicOf(settings, QStringLiteral("state/空调"))).value(0).payload,
        QByteArray("关闭"));
    QCOMPARE(
        retainedAt(m_broker.port, topicOf(settings, QStringLiteral("state/电视"))).value(0).payload,
        QByteArray("关闭"));
}

void tst_MqttLink::reconnectsAfterLosingTheBroker()
{
    if (!Broker::canRestart())
        QSKIP("the broker cannot be restarted from here");
    const MqttSettings settings = plain(m_broker.port);
    const QString connected = QStringLiteral("已连接 MQTT 服务器 %1（主题前缀 %2，客户端标识 %3）")
                                  .arg(where(m_broker.port), settings.prefix, idOf(settings));
    const QString lost =
        QStringLiteral("与 MQTT 服务器 %1 的连接已断开：服务器关闭了连接，正在重连")
            .arg(where(m_broker.port));
    const QString refused =
        QStringLiteral("无法连接 MQTT 服务器 %1：连接被拒绝，稍后重试").arg(where(m_broker.port));
    Watched watched(settings);
    QVERIFY(watched.logged(connected));

    QVERIFY(m_broker.run(QStringLiteral("stop")));
    auto restart = qScopeGuard([this] { m_broker.run(QStringLiteral("start")); });
    QVERIFY2(watched.logged(refused), watched.log().constData());
    QVERIFY(!watched.link.isConnected());
    restart.dismiss();
    QVERIFY(m_broker.run(QStringLiteral("start")));
    QVERIFY(runUntil([&] { return watched.events.size() == 4; }, 15000));
    QCOMPARE(watched.events, (QStringList{connected, lost, refused, connected}));
    QVERIFY(watched.link.isConnected());

    const QList<Message> status =
        retainedAt(m_broker.port, topicOf(settings, QStringLiteral("status")));
    QCOMPARE(status.value(0).payload, QByteArray("online"));
}

void tst_MqttLink::tls_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("listener"); // the broker's certificate, or nobody
    QTest::addColumn<QString>("caFile");   // relative to the broker's directory
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("reason"); // empty: connects

    const QString localhost = QStringLiteral("localhost");
    const QString elsewhere = QStringLiteral("elsewhere.test");
    const QString ca = QStringLiteral("ca.crt");
    QTest::newRow("trusted") << localhost << localhost << ca << u"tls-alice"_qs << QString();
    QTest::newRow("name mismatch")
        << localhost << elsewhere << ca << u"tls-bob"_qs << u"证书与服务器名称不符"_qs;
    QTest::newRow("address not named")
        << u"127.0.0.1"_qs << localhost << ca << u"tls-carol"_qs << u"证书与服务器名称不符"_qs;
    QTest::newRow("system CAs only")
        << localhost << localhost << QString() << u"tls-dave"_qs << u"证书不受信任"_qs;
    QTest::newRow("no CA file") << localhost << localhost << u"missing.crt"_qs << u"tls-erin"_qs
                                << u"无法读取 CA 证书文件 "_qs;
    // Refused before the handshake began: the library alone would retry it for ever.
    QTest::newRow("nobody listening")
        << u"127.0.0.1"_qs << QString() << ca << u"tls-frank"_qs << u"连接被拒绝"_qs;
}

void tst_MqttLink::tls()
{
    if (!MqttSettings::hasTls())
        QSKIP("this build has no TLS");
    QFETCH(QString, host);
    QFETCH(QString, listener);
    QFETCH(QString, caFile);
    QFETCH(QString, user);
    QFETCH(QString, reason);

    quint16 port = listener == u"localhost" ? m_broker.tlsPort : m_broker.tlsOtherPort;
    if (listener.isEmpty()) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    MqttSettings settings = plain(port);
    settings.host = host;
    settings.tls = true;
    settings.user = user;
    if (!caFile.isEmpty())
        settings.caFile = m_broker.dir + u'/' + caFile;
    const QByteArray commandTopic = topicOf(settings, QStringLiteral("command"));
    Far far(m_broker.port, {commandTopic});
    QVERIFY(far.subscribed());
    Watched watched(settings);
    const QString where = QStringLiteral("%1:%2").arg(host).arg(settings.port);

    if (reason.isEmpty()) {
        QVERIFY(watched.logged(
            QStringLiteral("已通过 TLS 连接 MQTT 服务器 %1（主题前缀 %2，客户端标识 %3）")
                .arg(where, settings.prefix, idOf(settings))));
        watched.link.publishCommand(QStringLiteral("空调=启动"), true);
        QVERIFY(runUntil([&] { return far.messages.size() == 1; }, 5000));
        QCOMPARE(far.messages[0].payload, QByteArray("空调=启动"));
        QVERIFY(m_broker.log().contains(QStringLiteral("u'%1'").arg(user)));
        return;
    }
    QVERIFY(runUntil([&] { return !watched.events.isEmpty(); }, 10000));
    QVERIFY2(watched.events[0].startsWith(
                 QStringLiteral("无法连接 MQTT 服务器 %1：%2").arg(where, reason)),
             qPrintable(watched.events[0]));
    // The login never went to a server that was not proven to be the right one.
    QVERIFY(!m_broker.log().contains(QStringLiteral("u'%1'").arg(user)));
    QVERIFY(!watched.link.isConnected());
}

QTEST_GUILESS_MAIN(tst_MqttLink)
#include "tst_mqttlink.moc"
