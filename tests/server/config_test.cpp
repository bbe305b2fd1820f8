// Configuration as an operator writes it: a file overridden by the command line, and the store
// password kept out of the command line. Refusals: process_test.cpp, as the operator meets them.
#include "chatserver/Config.h"
#include "chatserver/Server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using chatserver::ServerConfig;

namespace {

std::optional<ServerConfig> parse(QStringList args, QString* error) {
    args.prepend(QStringLiteral("colloqchat-server"));
    return chatserver::parseServerConfig(args, error);
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? file.fileName() : QString();
}

TEST(ServerConfig, FileThenCommandLine) {
    QTemporaryDir dir;
    const QString file = writeFile(dir, "server.conf",
                                   "# comment\nchat_listen = 0.0.0.0:20000\nweb-listen = [::1]:8080\n"
                                   "wanip-site = 10.0.0.2|ip.example.org|infoip.asp\nredirect-stamp = 2007-01-15\n"
                                   "proxy-from = 10.0.0.0/8\nproxy-from = ::1\n");
    QString error;
    const std::optional<ServerConfig> config = parse({"--config", file, "--chat-listen=127.0.0.9"}, &error);
    ASSERT_TRUE(config) << error.toStdString();
    EXPECT_EQ(config->chatAddress, QHostAddress("127.0.0.9"));
    EXPECT_EQ(config->chatPort, 20000); // the file's port stays when only the address is given
    EXPECT_EQ(config->webAddress, QHostAddress("::1"));
    EXPECT_EQ(config->sites, (QList<wire::SiteRecord>{{"1", {"10.0.0.2", "ip.example.org", "infoip.asp", ""}}}));
    EXPECT_EQ(config->web.redirectStamp, 1152007);
    using Ranges = QList<chatserver::AddressRange>;
    EXPECT_EQ(config->limits.balancers, (Ranges{{QHostAddress("10.0.0.0"), 8}, {QHostAddress("::1"), 128}}));
    EXPECT_EQ(parse({"--config", file, "--proxy-from", "192.0.2.4"}, &error)->limits.balancers,
              (Ranges{{QHostAddress("192.0.2.4"), 32}}));
}

TEST(ServerConfig, TheStorePasswordComesFromAFileOrTheServiceManager) {
    QTemporaryDir dir;
    ServerConfig config;
    config.store = "postgresql://chat@db.example.org:6543/colloq";
    config.storePasswordFile = writeFile(dir, "store-password", "file secret\n");
    QString error;
    const auto location = chatserver::storeLocationOf(config, &error);
    ASSERT_TRUE(location) << error.toStdString();
    EXPECT_EQ(location->password, "file secret");
    EXPECT_FALSE(location->describe().contains("secret"));
    // The credential fills in only a password the address does not give.
    config.storePasswordFile.clear();
    qputenv("CREDENTIALS_DIRECTORY", dir.path().toUtf8());
    EXPECT_EQ(chatserver::storeLocationOf(config, &error)->password, "file secret");
    config.store = "postgresql://chat:inline@db.example.org/colloq";
    EXPECT_EQ(chatserver::storeLocationOf(config, &error)->password, "inline");
    qunsetenv("CREDENTIALS_DIRECTORY");
}

} // namespace
