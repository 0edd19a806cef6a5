-- Version 3 keeps names and card numbers unique without regard to letter
-- case also in a file whose columns did not (one not made by this system).
-- The room refuses a file whose rows clash before it gets here.
CREATE UNIQUE INDEX IF NOT EXISTS USERDATA_NAME_CASELESS ON USERDATA (Name COLLATE NOCASE);
CREATE UNIQUE INDEX IF NOT EXISTS APPEND_CARDID_CASELESS ON APPEND (CARDID COLLATE NOCASE);
