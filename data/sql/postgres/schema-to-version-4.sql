-- Version 4 keeps the identities of the room's recent writes, each stored in
-- the transaction of its write (WriteOnce): after a commit whose answer was
-- lost, the identity tells whether it stood. Kept a day.
CREATE TABLE IF NOT EXISTS KPWRITES (ID TEXT PRIMARY KEY, WRITTEN BIGINT NOT NULL, OUTCOME TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS KPWRITES_WRITTEN ON KPWRITES (WRITTEN);
