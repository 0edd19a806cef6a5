-- Version 2 records its version; SQLite compared as it does already.
CREATE TABLE IF NOT EXISTS KPSCHEMA (VERSION INTEGER NOT NULL);
