-- The load of a card onto an account in one statement (CardStore's load).
-- The account's row is locked first (FOR UPDATE returns its newest
-- version), so the 32-bit test of the mark and the guard of the credit see
-- the same Counts and agree: the card is marked exactly when the credit is
-- written. The card is accepted when the given password opens it (PASSWD
-- equal byte for byte; a NULL PASSWD is the empty one, a NULL password
-- opens nothing), it is unused (MARKER 0) and its NUMBER is above 0; only
-- an accepted card is marked, and the mark also asks MARKER 0 of the row's
-- newest version: of two loads of one card, the second waits for the
-- first's mark and then finds MARKER 1 (taken meanwhile). The credit is the
-- guarded update of account-move with keep 1 and no fee. The final row
-- tells the caller what the statement saw. Card and account are the rows
-- card-find and account-move find: where a database not made by this
-- system holds a number or name in several letter cases, the first in byte
-- order, written by its exact stored text.
-- Values: card password, card number, account, card number, account.
WITH
  card AS (SELECT stored, NUMBER, opened, CASE WHEN opened = 1 AND MARKER = 0 AND NUMBER > 0 THEN 1 ELSE 0 END AS accepted
           FROM (SELECT CARDID AS stored, NUMBER, MARKER,
                        CASE WHEN COALESCE(PASSWD, '') = ? COLLATE "C" THEN 1 ELSE 0 END AS opened
                 FROM APPEND WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
                 ORDER BY CARDID COLLATE "C" LIMIT 1) AS found),
  account AS (SELECT Name AS stored, COALESCE(Counts, 0) AS old FROM USERDATA
              WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
              ORDER BY Name COLLATE "C" LIMIT 1 FOR UPDATE),
  marked AS (UPDATE APPEND SET MARKER = 1, TIMEIN = to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')
             WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
               AND CARDID = (SELECT stored FROM card) AND (SELECT accepted FROM card) = 1 AND MARKER = 0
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
SELECT (SELECT COUNT(*) FROM card) AS cards, (SELECT NUMBER FROM card) AS NUMBER,
       (SELECT opened FROM card) AS opened, (SELECT accepted FROM card) AS accepted,
       (SELECT old FROM account) AS old, (SELECT COUNT(*) FROM credited) AS credited
