// The store password kept out of the command line and the store address. Refusals of the
// configuration: process_test.cpp, as the operator meets them.
#include "chatserver/Config.h"
#include "chatserver/Server.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using chatserver::ServerConfig;

namespace {

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text) {
    QFile file(dir.filePath(name));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() ? file.fileName() : QString();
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
