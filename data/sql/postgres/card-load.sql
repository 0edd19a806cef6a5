-- The load of a card onto an account in one statement (CardStore's load).
-- The account's row is locked first (FOR UPDATE returns its newest
-- version), so the 32-bit test of the mark and the guard of the credit see
-- the same Counts and agree: the card is marked exactly when the credit is
-- written. Of two loads of one card, the second waits for the first's mark
-- and then finds MARKER 1. The card is marked only when unused, its PASSWD
-- equal to the given password byte for byte and its NUMBER above 0. The
-- credit is the guarded update of account-move with keep 1 and no fee. The
-- final row tells the caller what the statement saw. Card and account are
-- the rows card-find and account-move find: where a database not made by
-- this system holds a number or name in several letter cases, the first in
-- byte order, written by its exact stored text.
-- Values: card number, account, card number, card password, account.
WITH
  card AS (SELECT CARDID AS stored, PASSWD, NUMBER, MARKER FROM APPEND WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
           ORDER BY CARDID COLLATE "C" LIMIT 1),
  account AS (SELECT Name AS stored, COALESCE(Counts, 0) AS old FROM USERDATA
              WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
              ORDER BY Name COLLATE "C" LIMIT 1 FOR UPDATE),
  marked AS (UPDATE APPEND SET MARKER = 1, TIMEIN = to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')
             WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
               AND CARDID = (SELECT stored FROM card)
               AND MARKER = 0 AND COALESCE(PASSWD, '') = ? COLLATE "C" AND NUMBER > 0
               AND EXISTS (SELECT 1 FROM account WHERE CAST(old AS BIGINT) + NUMBER <= 2147483647)
             RETURNING CAST(NUMBER AS BIGINT) AS amount),
  credited AS (UPDATE USERDATA SET Counts = COALESCE(Counts, 0) + marked.amount, Bonus = COALESCE(Bonus, 0)
               FROM marked, account
               WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
                 AND Name = account.stored
                 AND COALESCE(Counts, 0) BETWEEN -2147483648 AND 2147483647
                 AND COALESCE(Counts, 0) + marked.amount BETWEEN -2147483648 AND 2147483647
                 AND COALESCE(Bonus, 0) BETWEEN -2147483648 AND 2147483647
               RETURNING 1)
SELECT (SELECT COUNT(*) FROM card) AS cards, (SELECT PASSWD FROM card) AS PASSWD,
       (SELECT NUMBER FROM card) AS NUMBER, (SELECT MARKER FROM card) AS MARKER,
       (SELECT old FROM account) AS old, (SELECT COUNT(*) FROM credited) AS credited
