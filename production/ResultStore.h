// Where production records are kept: an SQLite file (the default,
// results.db in the working folder) or a PostgreSQL server shared by the
// stations of a line, through Qt SQL. Tables runs and measurements, the
// record's JSON kept whole in runs.record, and schema_version. One
// transaction per record; a record already stored (the same JSON) is not
// stored twice, so a spooled record may safely be sent again.
#pragma once

#include <QString>
#include <QVector>

#include "production/TestRecord.h"

struct StoreTarget {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;  // SQLite file
    QString host;  // PostgreSQL: a host name or a socket directory
    int port = -1;
    QString database;
    QString user;
    QString password;

    // "sqlite:results.db" or "postgresql://nobody@localhost:5432/line1"
    QString display() const;
};

// "" or "sqlite:PATH" (relative to workDir) or
// "postgresql://USER[:PASSWORD]@HOST[:PORT]/DB[?host=SOCKET_DIR]". False with
// a reason for anything else.
bool Store_ParseUrl(const QString& url, const QString& workDir, StoreTarget* out, QString* error);

struct ResultFilter {
    QString since;    // UTC timestamp text; runs started at or after it
    QString station;  // empty for all
};

constexpr int kStoreSchemaVersion = 1;

class ResultStore {
public:
    ResultStore();
    ~ResultStore();
    ResultStore(const ResultStore&) = delete;
    ResultStore& operator=(const ResultStore&) = delete;

    // Connects and creates the tables when they are not there yet.
    bool open(const StoreTarget& target, QString* error);
    bool isOpen() const { return m_Open; }
    void close();

    // One transaction. True when the record is in the database afterwards
    // (also when it was already there).
    bool store(const TestRecord& record, QString* error);
    // Runs in start order, from their stored JSON.
    bool runs(const ResultFilter& filter, QVector<TestRecord>* out, QString* error);
    // Rows in the runs table (for tests and benchmarks).
    int runCount(QString* error);

private:
    bool exec(const QString& sql, QString* error);
    bool createSchema(QString* error);

    QString m_Connection;
    StoreTarget m_Target;
    bool m_Open = false;
};

// Records that could not be stored wait as JSON files in a spool folder
// until a later run stores them.
namespace ResultSpool {
// The spool folder of a working folder.
QString folder(const QString& workDir);
// Writes the record atomically into folder; its path in *path.
bool put(const QString& folder, const TestRecord& record, QString* path, QString* error);
// Files waiting, oldest first.
QStringList waiting(const QString& folder);
// Stores every waiting record, removing each once stored; stops at the first
// that cannot be stored (the database is down). Returns how many were stored.
int flush(const QString& folder, ResultStore* store, QString* error);
}  // namespace ResultSpool

// Stores a record the way a station does: first whatever waits in the
// working folder's spool, then the record; when the database cannot take it,
// into the spool. Returns the line a summary shows; *kept is false only when
// the record is neither in the database nor in the spool. Blocks on the
// database: not for the GUI thread.
QString Store_RecordOrSpool(const TestRecord& record, const StoreTarget& target, const QString& workDir, bool* kept);
