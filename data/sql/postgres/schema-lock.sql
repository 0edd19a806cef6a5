-- Two rooms opening one database at once change its schema one after the
-- other. A large table's index may take longer than a room's statement.
SELECT pg_advisory_xact_lock(4242601);
SET LOCAL statement_timeout = 0;
