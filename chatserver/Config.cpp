#include "chatserver/Config.h"

#include "chatserver/net/HostPort.h"
#include "chatserver/net/Logging.h"
#include "wire/CallPaths.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <functional>

namespace chatserver {

namespace {

using Apply = std::function<bool(const QString& value, ServerConfig& config, QString* error)>;

struct Option {
    const char* key;
    const char* help;
    Apply apply;
    bool commandLineOnly = false;
};

bool fail(QString* error, const QString& message) {
    if (error) *error = message;
    return false;
}

bool parseEndpoint(const QString& text, QHostAddress& address, quint16& port, QString* error) {
    const std::optional<HostPortText> parts = splitHostPort(text);
    if (!parts) return fail(error, QStringLiteral("\"%1\" is not an address").arg(text));
    const QString& host = parts->host;
    const QString& portText = parts->port;
    if (!host.isEmpty()) {
        QHostAddress parsed;
        if (!parsed.setAddress(host)) return fail(error, QStringLiteral("\"%1\" is not an IP address").arg(host));
        address = parsed;
    }
    if (!portText.isEmpty()) {
        bool ok = false;
        const uint value = portText.toUInt(&ok);
        if (!ok || value > 65535) return fail(error, QStringLiteral("\"%1\" is not a port").arg(portText));
        port = quint16(value);
    }
    return true;
}

// ADDRESS:PORT, or "off" for a listener that is not wanted.
bool parseListen(const QString& value, bool& enabled, QHostAddress& address, quint16& port, QString* error) {
    enabled = value.trimmed() != QLatin1String("off");
    return !enabled || parseEndpoint(value, address, port, error);
}

bool parseCount(const QString& text, int minimum, int& out, QString* error) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < minimum)
        return fail(error, QStringLiteral("\"%1\" is not a number of %2 or more").arg(text).arg(minimum));
    out = value;
    return true;
}

bool parseSeconds(const QString& text, qint64 minimumMs, qint64& outMs, QString* error) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || seconds * 1000 < double(minimumMs) || seconds > 86400.0 * 365)
        return fail(error, QStringLiteral("\"%1\" is not a number of seconds").arg(text));
    outMs = qint64(seconds * 1000);
    return true;
}

Apply rate(RateLimit ServerConfig::*member) {
    return [member](const QString& value, ServerConfig& config, QString* error) {
        const std::optional<RateLimit> limit = parseRateLimit(value, error);
        if (limit) config.*member = *limit;
        return limit.has_value();
    };
}

Apply rate(std::function<RateLimit&(ServerConfig&)> member) {
    return [member = std::move(member)](const QString& value, ServerConfig& config, QString* error) {
        const std::optional<RateLimit> limit = parseRateLimit(value, error);
        if (limit) member(config) = *limit;
        return limit.has_value();
    };
}

Apply callCheckRate(RateLimit CallCheckSettings::*member) {
    return [member](const QString& value, ServerConfig& config, QString* error) {
        const std::optional<RateLimit> limit = parseRateLimit(value, error);
        if (limit) config.callCheck.*member = *limit;
        return limit.has_value();
    };
}

Apply site(const char* type) {
    return [type](const QString& value, ServerConfig& config, QString* error) {
        const QStringList parts = value.split(QLatin1Char('|'));
        if (parts.size() < 3 || parts.size() > 4)
            return fail(error, QStringLiteral("a site is \"address|host|page|extra\", not \"%1\"").arg(value));
        wire::SiteRecord record{QLatin1String(type), {}};
        for (qsizetype i = 0; i < parts.size(); ++i) {
            const QString part = parts[i].trimmed();
            if (part.contains(QChar(0x00D4)) || part.contains(QLatin1Char('\r')) || part.contains(QLatin1Char('\n')))
                return fail(error, QStringLiteral("a site may not hold line breaks or the separator character"));
            record.values[std::size_t(i)] = part;
        }
        config.sites.append(record);
        config.sitesConfigured = true;
        return true;
    };
}

Apply text(QString ServerConfig::*member) {
    return [member](const QString& value, ServerConfig& config, QString*) {
        config.*member = value;
        return true;
    };
}

Apply count(int minimum, std::function<int&(ServerConfig&)> member) {
    return [minimum, member = std::move(member)](const QString& value, ServerConfig& config, QString* error) {
        return parseCount(value, minimum, member(config), error);
    };
}

Apply seconds(qint64 minimumMs, std::function<void(ServerConfig&, qint64)> set) {
    return [minimumMs, set = std::move(set)](const QString& value, ServerConfig& config, QString* error) {
        qint64 ms = 0;
        if (!parseSeconds(value, minimumMs, ms, error)) return false;
        set(config, ms);
        return true;
    };
}

const QList<Option>& options() {
    static const QList<Option> table = {
        {"chat-listen", "ADDRESS:PORT for the chat protocol, or off (127.0.0.1:19991)",
         [](const QString& v, ServerConfig& c, QString* e) {
             return parseListen(v, c.chatEnabled, c.chatAddress, c.chatPort, e);
         }},
        {"web-listen", "ADDRESS:PORT for the web pages, or off (127.0.0.1:80)",
         [](const QString& v, ServerConfig& c, QString* e) {
             c.webExplicit = true;
             return parseListen(v, c.webEnabled, c.webAddress, c.webPort, e);
         }},
        {"chat-tls-listen",
         "ADDRESS:PORT for the chat protocol over TLS, or off (the chat address and the port after the chat port)",
         [](const QString& v, ServerConfig& c, QString* e) {
             c.chatTlsExplicit = true;
             return parseListen(v, c.chatTlsEnabled, c.chatTlsAddress, c.chatTlsPort, e);
         }},
        {"web-tls-listen", "ADDRESS:PORT for the web pages over TLS, or off (the web address, port 443)",
         [](const QString& v, ServerConfig& c, QString* e) {
             c.webTlsExplicit = true;
             return parseListen(v, c.webTlsEnabled, c.webTlsAddress, c.webTlsPort, e);
         }},
        {"tls-certificate", "certificate (PEM, chain after it) for TLS (a self-signed one in the data folder)",
         text(&ServerConfig::tlsCertificateFile)},
        {"tls-key", "private key (PEM) of the TLS certificate", text(&ServerConfig::tlsKeyFile)},
        {"public-address", "address clients are told to use (the chat address)", text(&ServerConfig::publicAddress)},
        {"public-port", "port clients are told to use (the chat port)", text(&ServerConfig::publicPort)},
        {"data-dir", "folder of the default SQLite store", text(&ServerConfig::dataDir)},
        {"store", "sqlite:PATH or postgresql://USER:PASSWORD@HOST:PORT/DATABASE", text(&ServerConfig::store)},
        {"store-password-file", "file holding the PostgreSQL password (the credential store-password)",
         text(&ServerConfig::storePasswordFile)},
        {"redirect-site", "ADDRESS|HOST|PAGE|EXTRA sent to clients as a redirect site (repeat)", site("0")},
        {"wanip-site", "ADDRESS|HOST|PAGE|EXTRA sent as a WAN-address site (repeat)", site("1")},
        {"altserver-site", "ADDRESS|HOST|PAGE|EXTRA sent as an alternate-server site (repeat)", site("2")},
        {"redirect-page", "name of the redirect page (ChatServerIP.asp)",
         [](const QString& v, ServerConfig& c, QString* e) {
             if (v.trimmed().isEmpty()) return fail(e, QStringLiteral("the redirect page needs a name"));
             c.web.redirectPage = v.trimmed();
             return true;
         }},
        {"redirect-stamp", "date stamp of the redirect page, mmddyyyy or yyyy-mm-dd (today)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const QDate date = QDate::fromString(v.trimmed(), Qt::ISODate);
             if (date.isValid()) {
                 c.web.redirectStamp = dateStamp(date.year(), date.month(), date.day());
                 return true;
             }
             bool ok = false;
             const qint64 stamp = v.trimmed().toLongLong(&ok);
             if (!ok || stamp <= 0 || stamp > 12'319'999)
                 return fail(e, QStringLiteral("\"%1\" is not a date stamp").arg(v));
             c.web.redirectStamp = stamp;
             return true;
         }},
        {"presence-timeout", "seconds without a poll before a user counts as off line (340)",
         seconds(1000, [](ServerConfig& c, qint64 ms) { c.presenceTimeoutMs = ms; })},
        {"request-timeout", "seconds a caller has to send its whole request (5)",
         seconds(10, [](ServerConfig& c, qint64 ms) { c.limits.requestTimeoutMs = int(ms); })},
        {"idle-timeout", "seconds a caller may keep a connection after the answer (5)",
         seconds(10, [](ServerConfig& c, qint64 ms) { c.limits.idleTimeoutMs = int(ms); })},
        {"settle-time", "milliseconds to wait for a request whose end is uncertain (30)",
         count(0, [](ServerConfig& c) -> int& { return c.limits.settleMs; })},
        {"max-request-bytes", "largest request accepted (8192)",
         [](const QString& v, ServerConfig& c, QString* e) {
             int bytes = 0;
             if (!parseCount(v, 64, bytes, e)) return false;
             c.limits.maxRequestBytes = bytes;
             return true;
         }},
        {"max-connections-per-address", "open connections from one address, 0 = any (64)",
         count(0, [](ServerConfig& c) -> int& { return c.limits.maxPerAddress; })},
        {"max-connections", "open connections in all, 0 = any (4096)",
         count(0, [](ServerConfig& c) -> int& { return c.limits.maxConnections; })},
        {"max-connections-per-network", "open connections from one network (see ipv4-prefix), 0 = any (256)",
         count(0, [](ServerConfig& c) -> int& { return c.limits.maxPerNetwork; })},
        {"ipv4-prefix", "leading bits of an IPv4 address that make one network for the limits (24)",
         count(8, [](ServerConfig& c) -> int& { return c.prefixes.ipv4; })},
        {"ipv6-prefix", "leading bits of an IPv6 address that make one network for the limits (48)",
         count(16, [](ServerConfig& c) -> int& { return c.prefixes.ipv6; })},
        {"registration-rate", "registrations from one address in any SECONDS: COUNT/SECONDS or off (20/3600)",
         rate(&ServerConfig::registrations)},
        {"registration-rate-per-network", "registrations from one network in any SECONDS (60/3600)",
         rate(&ServerConfig::networkRegistrations)},
        {"registration-ceiling", "registrations in all, every server of the store together (1000/3600)",
         rate(&ServerConfig::registrationCeiling)},
        {"failure-rate",
         "refused requests (failed log-ins among them) from one address, and failed log-ins "
         "naming one account (20/600)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const std::optional<RateLimit> limit = parseRateLimit(v, e);
             if (limit) c.logIns.perAddress = c.logIns.perAccount = *limit;
             return limit.has_value();
         }},
        {"failure-rate-per-network", "refused requests from one network (200/600)",
         rate([](ServerConfig& c) -> RateLimit& { return c.logIns.perNetwork; })},
        {"lookup-rate", "e-mail addresses looked up (contacts added) from one address (30/600)",
         rate(&ServerConfig::lookups)},
        {"connection-rate", "new connections from one address (600/60)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const std::optional<RateLimit> limit = parseRateLimit(v, e);
             if (limit) c.limits.connections = *limit;
             return limit.has_value();
         }},
        {"connection-rate-per-network", "new connections from one network (2400/60)",
         rate([](ServerConfig& c) -> RateLimit& { return c.limits.networkConnections; })},
        {"max-pending-bytes-per-address", "bytes of answers one address has not taken yet, 0 = any (1048576)",
         [](const QString& v, ServerConfig& c, QString* e) {
             int bytes = 0;
             if (!parseCount(v, 0, bytes, e)) return false;
             c.limits.maxPendingBytesPerAddress = bytes;
             return true;
         }},
        {"proxy-from", "ADDRESS[/PREFIX] of a load balancer that sends PROXY headers (repeat)",
         [](const QString& v, ServerConfig& c, QString* e) {
             AddressRange range;
             if (!parseAddressRange(v, range, e)) return false;
             c.limits.balancers.append(range);
             return true;
         }},
        {"call-check", "at log-in, see whether the user's call address answers SIP: on or off (on)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const QString value = v.trimmed();
             if (value != QLatin1String("on") && value != QLatin1String("off"))
                 return fail(e, QStringLiteral("\"%1\" is not on or off").arg(v));
             c.callCheck.enabled = value == QLatin1String("on");
             return true;
         }},
        {"call-check-wait", "seconds a log-in waits for its call address to answer (2)",
         seconds(300, [](ServerConfig& c, qint64 ms) { c.callCheck.waitMs = int(std::min<qint64>(ms, 60'000)); })},
        {"call-check-account-rate", "call-address checks per user: COUNT/SECONDS or off (2/600)",
         callCheckRate(&CallCheckSettings::perAccount)},
        {"call-check-target-rate", "call-address checks sent to one network address (10/600)",
         callCheckRate(&CallCheckSettings::perTarget)},
        {"call-check-rate", "call-address checks sent in all (20/1)", callCheckRate(&CallCheckSettings::overall)},
        {"mail-relay",
         "HOST:PORT of the SMTP relay that mails new users the link confirming their address, or off "
         "(an address is the account's at once) (127.0.0.1:25)",
         [](const QString& v, ServerConfig& c, QString* e) {
             c.mailEnabled = v.trimmed() != QLatin1String("off");
             if (!c.mailEnabled) return true;
             const std::optional<HostPortText> parts = splitHostPort(v);
             bool ok = parts && !parts->host.isEmpty();
             const uint port = parts && !parts->port.isEmpty() ? parts->port.toUInt(&ok) : 25;
             if (!ok || port == 0 || port > 65535) return fail(e, QStringLiteral("\"%1\" is not HOST:PORT").arg(v));
             c.mailRelay.host = parts->host;
             c.mailRelay.port = quint16(port);
             return true;
         }},
        {"mail-from", "the sender of those mails (colloqchat@ and this machine's name)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const EmailForm form = normaliseEmail(v);
             if (!form.usable()) return fail(e, QStringLiteral("\"%1\": %2").arg(v, form.problem));
             c.mailRelay.from = form.address;
             return true;
         }},
        {"confirm-page", "the page the link opens, the code following as ?code= (http://PUBLIC-ADDRESS/confirm)",
         text(&ServerConfig::confirmPage)},
        {"turn-server", "ADDRESS:PORT of a STUN/TURN server handed to clients (repeat)",
         [](const QString& v, ServerConfig& c, QString* e) {
             if (!wire::isIpv4HostPort(v.trimmed()))
                 return fail(e, QStringLiteral("\"%1\" is not a dotted IPv4 address and a port").arg(v));
             c.callPaths.turnServers.append(v.trimmed());
             return true;
         }},
        {"turn-secret-file", "file holding the secret shared with the TURN servers (the credential turn-secret)",
         text(&ServerConfig::turnSecretFile)},
        {"relay", "ADDRESS:PORT/FIRST-LAST: a SIP relay and the ports of the call addresses it gives (repeat)",
         [](const QString& v, ServerConfig& c, QString* e) {
             const std::optional<RelayRange> relay = parseRelayRange(v, e);
             if (relay) c.callPaths.relays.append(*relay);
             return relay.has_value();
         }},
        {"relay-secret-file", "file holding the secret shared with the relays (the credential relay-secret)",
         text(&ServerConfig::relaySecretFile)},
        {"credential-lifetime", "seconds the TURN and relay credentials given to a client hold (86400)",
         seconds(60'000, [](ServerConfig& c, qint64 ms) { c.callPaths.lifetimeSeconds = ms / 1000; })},
        {"serving-loops",
         "threads that take and answer connections, each with its own connection to the store "
         "(the number of cores)",
         count(1, [](ServerConfig& c) -> int& { return c.servingLoops; })},
        {"max-contacts", "contacts one user may list (500)",
         count(1, [](ServerConfig& c) -> int& { return c.maxContacts; })},
        {"log-level", "error, warning, info or debug (info)",
         [](const QString& v, ServerConfig& c, QString* e) {
             static const QStringList levels = {QStringLiteral("error"), QStringLiteral("warning"),
                                                QStringLiteral("info"), QStringLiteral("debug")};
             if (!levels.contains(v.trimmed())) return fail(e, QStringLiteral("unknown log level \"%1\"").arg(v));
             c.logLevel = v.trimmed();
             return true;
         }},
        {"to", "notice: a user ID or all", text(&ServerConfig::noticeTo), true},
        {"text", "notice: the message text", text(&ServerConfig::noticeText), true},
        {"title", "notice: the message title", text(&ServerConfig::noticeTitle), true},
        {"address", "move: the new chat-server address", text(&ServerConfig::moveAddress), true},
        {"port", "move: the new chat-server port", text(&ServerConfig::movePort), true},
        {"code", "confirm: the code of a confirmation mail, or its link", text(&ServerConfig::confirmCode), true},
    };
    return table;
}

const Option* findOption(const QString& key) {
    QString normal = key.trimmed().toLower();
    normal.replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const Option& option : options())
        if (normal == QLatin1String(option.key)) return &option;
    return nullptr;
}

} // namespace

bool applyConfigText(const QString& content, const QString& fileName, ServerConfig& config, QString* error) {
    const QStringList lines = content.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char(';'))) continue;
        const QString where = QStringLiteral("%1:%2: ").arg(fileName).arg(i + 1);
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) return fail(error, where + QStringLiteral("expected \"key = value\""));
        const QString key = line.left(equals).trimmed();
        const Option* option = findOption(key);
        if (!option || option->commandLineOnly)
            return fail(error, where + QStringLiteral("unknown setting \"%1\"").arg(key));
        QString problem;
        if (!option->apply(line.mid(equals + 1).trimmed(), config, &problem)) return fail(error, where + problem);
    }
    return true;
}

std::optional<ServerConfig> parseServerConfig(const QStringList& arguments, QString* error) {
    ServerConfig config;
    QList<std::pair<const Option*, QString>> given;
    QString configFile;
    bool commandSeen = false;

    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            config.command = ServerConfig::Command::Help;
            return config;
        }
        if (argument == QLatin1String("--version")) {
            config.command = ServerConfig::Command::Version;
            return config;
        }
        if (!argument.startsWith(QLatin1String("--"))) {
            if (commandSeen) {
                fail(error, QStringLiteral("unexpected argument \"%1\"").arg(argument));
                return std::nullopt;
            }
            commandSeen = true;
            if (argument == QLatin1String("serve"))
                config.command = ServerConfig::Command::Serve;
            else if (argument == QLatin1String("notice"))
                config.command = ServerConfig::Command::Notice;
            else if (argument == QLatin1String("move"))
                config.command = ServerConfig::Command::Move;
            else if (argument == QLatin1String("confirm"))
                config.command = ServerConfig::Command::Confirm;
            else {
                fail(error, QStringLiteral("unknown command \"%1\" (serve, notice, move or confirm)").arg(argument));
                return std::nullopt;
            }
            continue;
        }
        QString key = argument.mid(2);
        QString value;
        const qsizetype equals = key.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            value = key.mid(equals + 1);
            key = key.left(equals);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            fail(error, QStringLiteral("--%1 needs a value").arg(key));
            return std::nullopt;
        }
        if (key == QLatin1String("config")) {
            configFile = value;
            continue;
        }
        const Option* option = findOption(key);
        if (!option) {
            fail(error, QStringLiteral("unknown option --%1").arg(key));
            return std::nullopt;
        }
        given.append({option, value});
    }

    if (!configFile.isEmpty()) {
        QFile file(configFile);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            fail(error,
                 QStringLiteral("cannot read the configuration file %1: %2").arg(configFile, file.errorString()));
            return std::nullopt;
        }
        if (!applyConfigText(QString::fromUtf8(file.readAll()), configFile, config, error)) return std::nullopt;
    }
    // Sites and balancers named on the command line replace those of the file rather than
    // adding to them.
    bool sitesReset = false;
    bool balancersReset = false;
    for (const auto& [option, value] : given) {
        if (QByteArrayView(option->key).endsWith("-site") && !sitesReset) {
            config.sites.clear();
            sitesReset = true;
        }
        if (QByteArrayView(option->key) == "proxy-from" && !balancersReset) {
            config.limits.balancers.clear();
            balancersReset = true;
        }
        QString problem;
        if (!option->apply(value, config, &problem)) {
            fail(error, QStringLiteral("--%1: %2").arg(QLatin1String(option->key), problem));
            return std::nullopt;
        }
    }
    if (!config.publicAddress.isEmpty() || !config.publicPort.isEmpty()) {
        QString problem;
        const QString address = config.publicAddress.isEmpty() ? QStringLiteral("0.0.0.0") : config.publicAddress;
        const QString port = config.publicPort.isEmpty() ? QStringLiteral("1") : config.publicPort;
        if (!checkClientServerPair(address, port, &problem)) {
            fail(error, QStringLiteral("--public-address/--public-port: ") + problem);
            return std::nullopt;
        }
    }
    if (config.mailRelay.from.isEmpty())
        config.mailRelay.from = QStringLiteral("colloqchat@") + QSysInfo::machineHostName().toLower();
    if (config.mailRelay.heloName.isEmpty()) config.mailRelay.heloName = QSysInfo::machineHostName();
    if (config.web.redirectStamp == 0) {
        const QDate today = QDate::currentDate();
        config.web.redirectStamp = dateStamp(today.year(), today.month(), today.day());
    }
    return config;
}

bool checkClientServerPair(const QString& address, const QString& port, QString* error) {
    auto isNumber = [](const QString& text, int maxDigits) {
        if (text.isEmpty() || text.size() > maxDigits) return false;
        for (QChar c : text)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
        return true;
    };
    const QStringList parts = address.split(QLatin1Char('.'));
    bool dotted = parts.size() == 4;
    for (const QString& part : parts)
        dotted = dotted && isNumber(part, 3) && part.toInt() <= 255;
    if (!dotted)
        return fail(
            error,
            QStringLiteral("clients take only a dotted IPv4 address such as 192.0.2.10, not \"%1\"").arg(address));
    if (!isNumber(port, 5) || port.toInt() < 1 || port.toInt() > 65534)
        return fail(error, QStringLiteral("clients take only a port from 1 to 65534, not \"%1\"").arg(port));
    return true;
}

QString usageText() {
    QString text = QStringLiteral("Usage: colloqchat-server [serve] [options]\n"
                                  "       colloqchat-server notice --to ID|all --text TEXT [--title TITLE] [options]\n"
                                  "       colloqchat-server move --address ADDRESS [--port PORT] [options]\n"
                                  "       colloqchat-server confirm --code CODE|LINK [options]\n\n"
                                  "Options (also \"key = value\" lines of the file given with --config FILE):\n");
    for (const Option& option : options())
        text += QStringLiteral("  --%1  %2\n").arg(QLatin1String(option.key), -30).arg(QLatin1String(option.help));
    return text;
}

QString defaultDataDir() {
    const QString standard = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!standard.isEmpty() && QDir().mkpath(standard)) return standard;
    return QDir::current().absoluteFilePath(QStringLiteral("data"));
}

} // namespace chatserver
