-- Version 3 keeps names and card numbers unique without regard to letter
-- case: version 2 made these indexes already, unless someone dropped them.
-- The room refuses a database whose rows clash before it gets here.
CREATE UNIQUE INDEX IF NOT EXISTS USERDATA_NAME_CASELESS
  ON USERDATA ((translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')));
CREATE UNIQUE INDEX IF NOT EXISTS APPEND_CARDID_CASELESS
  ON APPEND ((translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')));
