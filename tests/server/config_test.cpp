// Configuration: defaults, the file, command-line overrides, commands and clear refusals.
#include "ServerTestSupport.h"
#include "chatserver/Config.h"
#include "chatserver/Server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using chatserver::ServerConfig;

namespace {

std::optional<ServerConfig> parse(QStringList args, QString* error = nullptr) {
    args.prepend(QStringLiteral("colloqchat-server"));
    QString scratch;
    return chatserver::parseServerConfig(args, error ? error : &scratch);
}

TEST(ServerConfig, NothingGivenMeansLocalDefaults) {
    const std::optional<ServerConfig> config = parse({});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->command, ServerConfig::Command::Serve);
    EXPECT_EQ(config->chatAddress, QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(config->chatPort, 19991);
    EXPECT_TRUE(config->webEnabled && !config->webExplicit); // pages on port 80 if we may, no refusal if not
    EXPECT_EQ(config->webPort, 80);
    EXPECT_TRUE(config->store.isEmpty());
    EXPECT_EQ(config->presenceTimeoutMs, 340'000);
    EXPECT_EQ(config->limits.maxRequestBytes, 8192);
    EXPECT_GT(config->web.redirectStamp, 1'000'000); // today's date
}

TEST(ServerConfig, FileThenCommandLine) {
    QTemporaryDir dir;
    QFile file(dir.filePath("server.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# comment\n"
               "chat_listen = 0.0.0.0:20000\n"
               "web-listen = [::1]:8080\n"
               "public-address = 192.0.2.10\n"
               "registration-rate = 5/60\n"
               "redirect-site = 10.0.0.1|www.example.org|ChatServerIP.asp|\n"
               "wanip-site = 10.0.0.2|ip.example.org|infoip.asp\n"
               "altserver-site = 10.0.0.3|alt.example.org|InfoDT.asp|key\n"
               "presence-timeout = 90\n"
               "redirect-stamp = 2007-01-15\n"
               "max-request-bytes = 4096\n"
               "log-level = debug\n"
               "proxy-from = 10.0.0.0/8\n"
               "proxy-from = ::1\n");
    file.close();
    const std::optional<ServerConfig> config =
        parse({"--config", file.fileName(), "--chat-listen=127.0.0.9", "--max-connections-per-address", "3"});
    ASSERT_TRUE(config);
    EXPECT_EQ(config->chatAddress, QHostAddress("127.0.0.9"));
    EXPECT_EQ(config->chatPort, 20000); // the file's port stays when only the address is given
    EXPECT_EQ(config->webAddress, QHostAddress("::1"));
    EXPECT_EQ(config->webPort, 8080);
    EXPECT_TRUE(config->webExplicit);
    EXPECT_EQ(config->publicAddress, "192.0.2.10");
    EXPECT_EQ(config->registrations.burst, 5);
    EXPECT_EQ(config->registrations.periodMs, 60'000);
    EXPECT_EQ(config->sites, (QList<wire::SiteRecord>{{"0", {"10.0.0.1", "www.example.org", "ChatServerIP.asp", ""}},
                                                      {"1", {"10.0.0.2", "ip.example.org", "infoip.asp", ""}},
                                                      {"2", {"10.0.0.3", "alt.example.org", "InfoDT.asp", "key"}}}));
    EXPECT_EQ(config->presenceTimeoutMs, 90'000);
    EXPECT_EQ(config->web.redirectStamp, 1152007);
    EXPECT_EQ(config->limits.maxRequestBytes, 4096);
    EXPECT_EQ(config->limits.maxPerAddress, 3);
    EXPECT_EQ(config->logLevel, "debug");
    using Ranges = QList<chatserver::AddressRange>;
    EXPECT_EQ(config->limits.balancers, (Ranges{{QHostAddress("10.0.0.0"), 8}, {QHostAddress("::1"), 128}}));

    // Sites on the command line replace the file's list.
    EXPECT_EQ(parse({"--config", file.fileName(), "--wanip-site", "a|b|c|d"})->sites,
              (QList<wire::SiteRecord>{{"1", {"a", "b", "c", "d"}}}));
    EXPECT_EQ(parse({"--config", file.fileName(), "--proxy-from", "192.0.2.4"})->limits.balancers,
              (Ranges{{QHostAddress("192.0.2.4"), 32}}));
}

TEST(ServerConfig, CommandsAndTheirOptions) {
    std::optional<ServerConfig> notice =
        parse({"notice", "--to", "all", "--text", "Maintenance at 10", "--title", "Note"});
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->command, ServerConfig::Command::Notice);
    EXPECT_EQ(notice->noticeTo, "all");
    EXPECT_EQ(notice->noticeText, "Maintenance at 10");
    std::optional<ServerConfig> move = parse({"move", "--address", "10.9.8.7", "--port", "20000"});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->command, ServerConfig::Command::Move);
    EXPECT_EQ(move->moveAddress, "10.9.8.7");
    EXPECT_EQ(parse({"--help"})->command, ServerConfig::Command::Help);
}

TEST(ServerConfig, BadValuesAreRefusedWithTheirPlace) {
    QTemporaryDir dir;
    QFile file(dir.filePath("bad.conf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("chat-listen = 127.0.0.1:19991\n\nno-such-thing = 1\n");
    file.close();
    struct Case {
        QStringList args;
        const char* expected;
    } cases[] = {
        {{"--config", file.fileName()}, "bad.conf:3"},
        {{"--config", dir.filePath("missing.conf")}, "cannot read"},
        {{"--chat-listen", "127.0.0.1:70000"}, "not a port"},
        {{"--chat-listen", "not-an-ip:1"}, "not an IP address"},
        {{"--web-listen", "[::1"}, "not an address"},
        {{"--presence-timeout", "soon"}, "seconds"},
        {{"--max-connections", "-1"}, "number"},
        {{"--redirect-site", "only|two"}, "address|host|page|extra"},
        {{"--redirect-stamp", "yesterday"}, "date stamp"},
        {{"--log-level", "loud"}, "log level"},
        {{"--proxy-from", "lb.example.org"}, "not an IP address"},
        {{"--proxy-from", "10.0.0.0/33"}, "prefix length"},
        {{"--proxy-from", "10.0.0.0/"}, "prefix length"},
        {{"--bogus", "1"}, "unknown option"},
        {{"--store"}, "needs a value"},
        {{"frobnicate"}, "unknown command"},
        {{"serve", "extra"}, "unexpected argument"},
        // What clients are told must pass their own check, or they refuse it at their next start.
        {{"--public-address", "chat.example.org"}, "dotted IPv4"},
        {{"--public-address", "10.0.0.256"}, "dotted IPv4"},
        {{"--public-port", "65535"}, "1 to 65534"},
        {{"--public-port", "0"}, "1 to 65534"},
        {{"--registration-rate", "fast"}, "COUNT/SECONDS"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(parse(c.args, &error)) << c.args.join(' ').toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.expected))) << error.toStdString();
    }
}

TEST(RateLimits, AnIpv6NetworkCountsAsOneAddress) {
    using chatserver::limitKey;
    EXPECT_EQ(limitKey("2001:db8:1:2::1"), limitKey("2001:db8:1:2:ffff:eeee:dddd:cccc"));
    EXPECT_NE(limitKey("2001:db8:1:2::1"), limitKey("2001:db8:1:3::1"));
    EXPECT_EQ(limitKey("192.0.2.1"), "192.0.2.1");
    chatserver::TokenBuckets buckets({2, 1000});
    EXPECT_TRUE(buckets.take("a", 0));
    EXPECT_TRUE(buckets.take("a", 0));
    EXPECT_FALSE(buckets.take("a", 0));
    EXPECT_TRUE(buckets.take("b", 0));
    EXPECT_TRUE(buckets.take("a", 500)); // one back after half the period
    EXPECT_FALSE(buckets.take("a", 500));
}

TEST(StoreLocation, PostgresAddressesWithPasswordAndPort) {
    // "sqlite:PATH", a bare path and a socket folder as host are what every other store test
    // opens; a networked server with a password is what none of them has.
    QString error;
    auto pg = chatserver::StoreLocation::parse("postgresql://chat:s%40cret@db.example.org:6543/colloq", &error);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->kind, chatserver::StoreLocation::Kind::Postgres);
    EXPECT_EQ(pg->host, "db.example.org");
    EXPECT_EQ(pg->port, 6543);
    EXPECT_EQ(pg->user, "chat");
    EXPECT_EQ(pg->password, "s@cret");
    EXPECT_EQ(pg->database, "colloq");
    EXPECT_FALSE(pg->describe().contains("cret"));
    EXPECT_FALSE(chatserver::StoreLocation::parse("postgresql://host/", &error));

    // The password kept out of the command line: a file, or the service manager's credential,
    // which fills in only a password the address does not give.
    QTemporaryDir dir;
    QFile secret(dir.filePath("store-password"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("file secret\n");
    secret.close();
    ServerConfig config;
    config.store = "postgresql://chat@db.example.org/colloq";
    config.storePasswordFile = secret.fileName();
    EXPECT_EQ(chatserver::storeLocationOf(config, &error)->password, "file secret");
    config.storePasswordFile = dir.filePath("missing");
    EXPECT_FALSE(chatserver::storeLocationOf(config, &error));
    EXPECT_TRUE(error.contains("missing")) << error.toStdString();
    config.storePasswordFile.clear();
    qputenv("CREDENTIALS_DIRECTORY", dir.path().toUtf8());
    EXPECT_EQ(chatserver::storeLocationOf(config, &error)->password, "file secret");
    config.store = "postgresql://chat:inline@db.example.org/colloq";
    EXPECT_EQ(chatserver::storeLocationOf(config, &error)->password, "inline");
    qunsetenv("CREDENTIALS_DIRECTORY");
    EXPECT_FALSE(chatserver::StoreLocation::parse("sqlite:", &error));
    EXPECT_FALSE(chatserver::StoreLocation::parse("  ", &error));
}

} // namespace
