#pragma once
// A fresh database on one engine, created from the program's schema definition and
// opened as the default connection for the duration of a test function. Tests of the
// records, start-up, security and printing layers build on it.
#include "dbfixture.h"

#include "core/db/schema/schemasync.h"

#include <stdexcept>

class SchemaDb : public EngineDb {
public:
    // pgName: the PostgreSQL database to create afresh (lower-case ASCII, unique per test
    // program so that programs can run in parallel).
    SchemaDb(const QString &engine, const QString &pgName) : EngineDb(engine, pgName)
    {
        const Schema::SyncReport report = Schema::SynchronizeSchema(conn()->database());
        if (!report.ok())
            throw std::runtime_error(report.text().toStdString());
    }
};
