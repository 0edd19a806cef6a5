-- Version 2 records its version, and the ICU collation of version 1 gives
-- way to the ASCII folding with its unique indexes. Names that were
-- distinct under the collation stay distinct, as it folded more.
CREATE TABLE IF NOT EXISTS KPSCHEMA (VERSION INTEGER NOT NULL);
ALTER TABLE USERDATA DROP CONSTRAINT IF EXISTS userdata_name_key;
ALTER TABLE APPEND DROP CONSTRAINT IF EXISTS append_cardid_key;
ALTER TABLE USERDATA ALTER COLUMN Name TYPE TEXT COLLATE "default";
ALTER TABLE APPEND ALTER COLUMN CARDID TYPE TEXT COLLATE "default";

CREATE UNIQUE INDEX IF NOT EXISTS USERDATA_NAME_CASELESS
  ON USERDATA ((translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')));
CREATE UNIQUE INDEX IF NOT EXISTS APPEND_CARDID_CASELESS
  ON APPEND ((translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')));
DROP COLLATION IF EXISTS nocase;
