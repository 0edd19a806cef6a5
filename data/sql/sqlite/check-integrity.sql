-- SQLite's own check of the whole file: one row "ok", or one per problem.
PRAGMA integrity_check
