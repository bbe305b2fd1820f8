#pragma once
// The server's store: users, their contact lists, presence, operator notices and server moves.
// Every method either does its whole job or throws StorageError; none builds SQL from text.
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace chatserver {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct UserRecord {
    qint64 id = 0;
    QString email;
    QString displayName;
    QString address; // last call address reported, kept while off line
    bool online = false;
    qint64 lastSeenMs = 0; // epoch milliseconds of the last log-in or poll, 0 = never
    qint64 createdMs = 0;
    QString loginPeer;   // network address of the last log-in
    bool mutual = false; // in a contact list only: the contact lists its owner too
    // In a contact list only: what the owner is shown in place of the contact's ID (see
    // ChatService::handleFor), kept with the list entry so that a poll derives none; 0 for an
    // entry made before handles were kept.
    qint64 handle = 0;
};

// A poll's whole read: the user and its contacts with their presence.
struct PollView {
    UserRecord user;
    QList<UserRecord> contacts; // as contactsOf() gives them
};

struct NewUser {
    QString email;
    QString displayName;
    QString userName;
    QString computerName;
    QString address;
    QString peer;
    qint64 nowMs = 0;
};

struct Notice {
    qint64 id = 0;
    QString text;
    QString title;
};

struct Move {
    qint64 id = 0;
    QString address;
    QString port;
};

class Storage {
public:
    virtual ~Storage() = default;

    // Brings the schema up to date; safe when several servers share the store.
    virtual void migrate() = 0;
    virtual int schemaVersion() = 0;

    // The new user's ID, or nullopt when the e-mail address is already registered. IDs are
    // drawn at random (see newUserId()): the client keeps its ID to itself, so it can serve as
    // the secret the protocol otherwise lacks.
    virtual std::optional<qint64> registerUser(const NewUser& user) = 0;
    virtual std::optional<UserRecord> findUser(qint64 id) = 0;
    virtual std::optional<UserRecord> findUserByEmail(const QString& email) = 0;

    // Presence. `peer` (the network address) is recorded only by log-ins, not by web polls.
    virtual void markOnline(qint64 id, const QString& address, const QString& peer, qint64 nowMs) = 0;
    virtual void markOffline(qint64 id) = 0;
    // A poll from a user already on line at the same address only moves its last-seen time.
    // That is kept in memory and written by flushPresence() in one transaction for many users
    // (the server does so every second and when it stops); this store's reads see it at once.
    // Losing the last second of it in a crash only ages a few users by a second.
    virtual void touch(qint64 id, qint64 nowMs) = 0;
    // Writes up to `maxUsers` of them (0: all) in one transaction; returns how many still wait.
    virtual qsizetype flushPresence(qsizetype maxUsers = 0) = 0;

    // The user and its contacts in one read; nullopt for an unknown ID.
    virtual std::optional<PollView> pollView(qint64 id) = 0;

    // The user's contacts, in the order they were added (createdMs and loginPeer left empty).
    virtual QList<UserRecord> contactsOf(qint64 ownerId) = 0;
    virtual int contactCount(qint64 ownerId) = 0;
    // False when the contact was already listed. `handle` as UserRecord::handle.
    virtual bool addContact(qint64 ownerId, qint64 contactId, qint64 nowMs, qint64 handle) = 0;
    // Keeps the handle of an entry that has none yet.
    virtual void setContactHandle(qint64 ownerId, qint64 contactId, qint64 handle) = 0;
    virtual void removeContact(qint64 ownerId, qint64 contactId) = 0;

    // Operator notices: to one user (targetId) or to every user registered by then (nullopt).
    virtual qint64 queueNotice(std::optional<qint64> targetId, const QString& text, const QString& title,
                               qint64 nowMs) = 0;
    virtual std::optional<Notice> pendingNotice(const UserRecord& user) = 0;
    virtual void markNoticeDelivered(qint64 noticeId, qint64 userId, qint64 nowMs) = 0;

    // Server moves: the latest announced move is told once to each user registered before it.
    virtual qint64 announceMove(const QString& address, const QString& port, qint64 nowMs) = 0;
    virtual std::optional<Move> latestMove() = 0;
    virtual std::optional<Move> pendingMove(const UserRecord& user) = 0;
    virtual void markMoveDelivered(qint64 moveId, qint64 userId, qint64 nowMs) = 0;

    // Accounts that have signed in over TLS: the plain port refuses them from then on, so that an
    // ID read off a plain connection (or one downgraded by someone on the path) gains nothing.
    virtual void markSignsInSecurely(qint64 id, qint64 nowMs) = 0;
    virtual bool signsInSecurely(qint64 id) = 0;

    // Gives the user a new random ID in place of `oldId`, in one transaction: its e-mail address,
    // contacts (both ways, with the handles their owners are shown), notices and TLS mark go
    // with it, and the old ID is remembered as replaced and never works again. Returns the new ID.
    virtual qint64 moveUser(qint64 oldId, qint64 nowMs) = 0;
    // When `id` was replaced by a move, or nothing when it never was.
    virtual std::optional<qint64> replacedAt(qint64 id) = 0;

    // The key from which per-viewer handles of user IDs are derived: the one in the store, or
    // `candidate`, stored now, when there is none yet. Servers sharing a store share it.
    virtual QByteArray sharedSecret(const QByteArray& candidate) = 0;
    // Why the store can no longer be trusted with writes (its file was deleted or replaced
    // under the running server), or empty text while all is well.
    virtual QString lostReason() { return {}; }

    // A number that changes whenever a notice or a move is queued; lets the server skip the
    // per-poll look-ups while there is nothing to tell anybody.
    virtual qint64 operatorGeneration() = 0;

    // One exchange's reads and writes as one transaction: consistent, and cheaper than a
    // transaction per statement. Nesting is not supported.
    virtual void begin() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0; // never throws

    // Commits when told to, rolls back when left otherwise (an exception on the way).
    class Transaction {
    public:
        explicit Transaction(Storage& storage) : m_storage(storage) { m_storage.begin(); }
        ~Transaction() {
            if (!m_done) m_storage.rollback();
        }
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit() {
            m_done = true;
            m_storage.commit();
        }

    private:
        Storage& m_storage;
        bool m_done = false;
    };
};

// Where the store lives: "sqlite:PATH" (or a bare path), or
// "postgresql://user:password@host:port/database" (a "host" query value may name a socket folder).
struct StoreLocation {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString sqlitePath;
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;

    // nullopt and a message in `error` when the text names no store we can open.
    static std::optional<StoreLocation> parse(const QString& text, QString* error);
    QString describe() const; // for messages, without the password
};

std::unique_ptr<Storage> openStorage(const StoreLocation& location);

// A fresh random user ID: 15 decimal digits, never one of the small numbers handed out in order
// by earlier versions.
qint64 newUserId();

} // namespace chatserver
