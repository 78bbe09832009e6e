#pragma once

// Writers of Chromium profile files for the import tests: a "History" database with the
// columns the import reads, and rows added to any such database.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace oblet::test {

struct HistoryRow {
    std::optional<std::string> url;
    std::optional<std::string> title;
    std::int64_t visits = 1;
    std::int64_t lastVisit = 0; // microseconds since 1601-01-01 UTC
    int hidden = 0;
};

// Microseconds since 1601 of a Unix time in seconds.
inline std::int64_t chromiumMicros(std::int64_t unixSeconds) {
    return (unixSeconds + 11644473600LL) * 1000000;
}

// Runs SQL on the database (created when missing); false with a test failure on error.
inline bool runSQL(const std::filesystem::path& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    if (sqlite3_open(db.c_str(), &handle) != SQLITE_OK) {
        ADD_FAILURE() << "can't open " << db;
        sqlite3_close(handle);
        return false;
    }
    char* error = nullptr;
    const int status = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    if (status != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
    }
    sqlite3_free(error);
    sqlite3_close(handle);
    return status == SQLITE_OK;
}

inline std::string quoted(const std::optional<std::string>& text) {
    if (!text) {
        return "NULL";
    }
    std::string out = "'";
    for (char c : *text) {
        out += c == '\'' ? std::string("''") : std::string(1, c);
    }
    return out + "'";
}

// Adds rows to the "urls" table of a Chromium history database.
inline bool addHistoryRows(const std::filesystem::path& db, const std::vector<HistoryRow>& rows) {
    std::string sql = "BEGIN;";
    for (const auto& row : rows) {
        sql += "INSERT INTO urls (url, title, visit_count, last_visit_time, hidden) VALUES (" +
               quoted(row.url) + "," + quoted(row.title) + "," + std::to_string(row.visits) + "," +
               std::to_string(row.lastVisit) + "," + std::to_string(row.hidden) + ");";
    }
    return runSQL(db, sql + "COMMIT;");
}

// A history database as Chromium lays out its "urls" table, holding `rows`.
inline bool writeHistory(const std::filesystem::path& db, const std::vector<HistoryRow>& rows) {
    std::filesystem::create_directories(db.parent_path());
    return runSQL(db, "CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,"
                      "url LONGVARCHAR,title LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,"
                      "typed_count INTEGER DEFAULT 0 NOT NULL,"
                      "last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);") &&
           addHistoryRows(db, rows);
}

} // namespace oblet::test
