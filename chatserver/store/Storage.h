#pragma once
// The server's store: users, their contact lists, presence, operator notices and server moves.
// Every method either does its whole job or throws StorageError; none builds SQL from text.
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace chatserver {

class PendingPresence;

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An account whose address is its owner's (and one whose owner has confirmed it but not been
// told so yet, at a log-in), one that waits for its owner to confirm the address (it logs in,
// but nobody finds it by the address), or a stand-in for an address nobody has confirmed yet, so
// that lists can hold it (nobody logs in as one).
enum class AccountState { Confirmed = 0, Pending = 1, Invitation = 2, JustConfirmed = 3 };
inline bool hasItsAddress(AccountState state) {
    return state == AccountState::Confirmed || state == AccountState::JustConfirmed;
}

struct UserRecord {
    qint64 id = 0;
    QString email;
    QString displayName;
    QString address; // last call address reported, kept while off line
    bool online = false;
    qint64 lastSeenMs = 0; // epoch milliseconds of the last log-in or poll, 0 = never
    qint64 createdMs = 0;
    QString loginPeer;                            // network address of the last log-in
    AccountState state = AccountState::Confirmed; // of a user's own record (a contact's is not read)
    bool mutual = false;                          // in a contact list only: the contact lists its owner too
    // In a contact list only: what the owner is shown in place of the contact's ID (see
    // ChatService::handleFor), kept with the list entry so that a poll derives none; 0 for an
    // entry made before handles were kept.
    qint64 handle = 0;
};

// A poll's whole read: the user and its contacts with their presence.
struct PollView {
    UserRecord user;
    QList<UserRecord> contacts; // as contactsOf() gives them
    // Moves whenever anything in `contacts` changes but the contacts' last-seen times: an entry
    // added or removed either way, a contact's log-in, sign-off or new ID. The same on every
    // server of the store.
    qint64 listVersion = 0;
    // The account signs in over TLS only (see markSignsInSecurely); read by pollHead() alone,
    // so that a poll asks the store once.
    bool signsInSecurely = false;
};

struct NewUser {
    QString email;
    QString displayName;
    QString userName;
    QString computerName;
    QString address;
    QString peer;
    qint64 nowMs = 0;
    // Set: the account waits until the address is confirmed with the code of this hash, and keeps
    // it only then. Empty: the address is the account's at once.
    QString confirmHash;
};

// What confirming an address did.
struct Confirmation {
    enum class Outcome {
        Confirmed,        // the account has its address now
        AlreadyConfirmed, // it had it already: nothing changed
        Taken,            // another account had confirmed the address first: nothing changed
        Unknown,          // no account waits for this code (never one, or dropped as too late)
    };
    Outcome outcome = Outcome::Unknown;
    QString email;
};

// A registration counted against the registrations recorded in windows of time: from one
// caller's address, from its network and in all.
struct RegistrationQuota {
    struct Window {
        int cap = 0; // registrations allowed in any `spanMs`; 0: no limit
        qint64 spanMs = 0;
    };
    enum class Level { None, Address, Network, Overall };
    QString addressKey;
    QString networkKey;
    Window perAddress;
    Window perNetwork;
    Window overall;
    qint64 nowMs = 0;
};

// What the limits against guessing ask the store of one caller: its refusals, and its network's,
// since their windows began, and how often an account it names failed lately. Every count stops
// at its cap, so that a caller whose window is full of a flood costs no more to count.
struct CallerQuery {
    struct Window {
        int cap = 0; // 0: not asked
        qint64 sinceMs = 0;
    };
    QString addressKey;
    QString networkKey;
    qint64 accountId = 0; // 0: no account asked about
    Window address;
    Window network;
    Window account;
};
struct CallerCounts {
    int address = 0;
    int network = 0;
    int account = 0;              // failed log-ins naming the account, from anywhere
    bool failedAtAccount = false; // one of them came from the caller's address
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

// A block of ports on one relay, named by the relay's address, from which users' call
// addresses there are given out; and the place one user was given.
struct PortBlock {
    QString relay;
    quint16 firstPort = 0;
    quint16 lastPort = 0;
};
struct RelaySlot {
    qsizetype block = 0; // index into the blocks asked about
    quint16 port = 0;
};

class Storage {
public:
    virtual ~Storage() = default;

    // Brings the schema up to date; safe when several servers share the store.
    virtual void migrate() = 0;
    virtual int schemaVersion() = 0;

    // The new user's ID, or nullopt when the e-mail address is already registered (an account
    // that waits for confirmation never is: any number may wait for one address). IDs are drawn
    // at random (see newUserId()): the client keeps its ID to itself, so it can serve as the
    // secret the protocol otherwise lacks.
    virtual std::optional<qint64> registerUser(const NewUser& user) = 0;
    // The address a pending account waits to confirm; empty for any other account.
    virtual QString pendingEmail(qint64 id) = 0;
    // How many pending accounts made since `sinceMs` wait for `email` (each was sent a mail).
    virtual int pendingFor(const QString& email, qint64 sinceMs) = 0;
    // Gives the pending account made since `madeSinceMs` whose code has this hash its address,
    // and with it every list entry of the address's invitation. Servers sharing the store take
    // turns at each address.
    virtual Confirmation confirm(const QString& codeHash, qint64 madeSinceMs) = 0;
    // The account that has `email`, or else the invitation standing for it in lists, made now if
    // there is none yet.
    virtual qint64 listableFor(const QString& email, qint64 nowMs) = 0;
    // The account that was JustConfirmed has been told so.
    virtual void markToldConfirmed(qint64 id) = 0;
    // Drops the pending accounts made before `beforeMs`, with their lists, and the invitations
    // no list holds any more; returns how many pending accounts went.
    virtual int dropUnconfirmed(qint64 beforeMs) = 0;
    // Whether one more registration fits every window of `quota` (None), and if so records it.
    // Servers sharing the store count together: the check holds a lock they all take, until the
    // transaction ends.
    virtual RegistrationQuota::Level takeRegistration(const RegistrationQuota& quota) = 0;
    // Forgets the registrations recorded before `beforeMs`.
    virtual void forgetRegistrations(qint64 beforeMs) = 0;
    // Refused requests and e-mail look-ups, recorded by every server of the store alike
    // (SqlCallerLimits.cpp). One statement each, written only by the rare event itself.
    virtual CallerCounts callerCounts(const CallerQuery& query) = 0;
    // A refused request from the caller; a failed log-in names the accounts it named.
    virtual void recordRefusal(const QString& addressKey, const QString& networkKey, const QList<qint64>& accounts,
                               qint64 nowMs) = 0;
    // Records a look-up by the caller unless `cap` of them were recorded since `sinceMs`; false then.
    virtual bool takeLookup(const QString& addressKey, int cap, qint64 sinceMs, qint64 nowMs) = 0;
    // Forgets what was recorded before `beforeMs`, and the oldest beyond the newest `keep`.
    virtual void forgetCallerEvents(qint64 beforeMs, int keep) = 0;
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
    // Those times, shared with the other connections of this server (its serving loops): each
    // sees what the others' polls noted, and any of them may write them out.
    virtual std::shared_ptr<PendingPresence> pendingPresence() = 0;
    virtual void sharePendingPresence(std::shared_ptr<PendingPresence> pending) = 0;

    // The user and its contacts in one read; nullopt for an unknown ID.
    virtual std::optional<PollView> pollView(qint64 id) = 0;
    // The same without the contacts: the user's own row, its list's version and its TLS mark,
    // for a server that keeps the list in memory.
    virtual std::optional<PollView> pollHead(qint64 id) = 0;

    // The user's contacts, in the order they were added (createdMs and loginPeer left empty).
    virtual QList<UserRecord> contactsOf(qint64 ownerId) = 0;
    virtual int contactCount(qint64 ownerId) = 0;
    // False when the contact was already listed. `handle` as UserRecord::handle.
    virtual bool addContact(qint64 ownerId, qint64 contactId, qint64 nowMs, qint64 handle) = 0;
    // Keeps the handle of an entry that has none yet.
    virtual void setContactHandle(qint64 ownerId, qint64 contactId, qint64 handle) = 0;
    virtual void removeContact(qint64 ownerId, qint64 contactId) = 0;

    // Contact requests (SqlContactRequests.cpp). The accounts with their own address that list
    // `userId` while it does not list them, and whose request it has not ignored: the first
    // `limit` of them in the order they asked (id, email and displayName set).
    virtual QList<UserRecord> askingToReach(qint64 userId, int limit) = 0;
    // `userId` is not shown the request of `requesterId` again. Marks whose requester no longer
    // lists the user go once the user has more than `keep`.
    virtual void ignoreRequest(qint64 userId, qint64 requesterId, qint64 nowMs, int keep) = 0;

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

    // The user's place on a relay: the one it has, while that lies in one of `blocks`, or else a
    // free port of the block with the most free ones, kept from now on (servers sharing the
    // store share the places). Nothing when every block is full.
    virtual std::optional<RelaySlot> relaySlot(qint64 userId, const QList<PortBlock>& blocks) = 0;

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
