-- The one update of Counts and Bonus (AccountStore's move). The account's
-- row is read by the statement that writes it, so no other writer comes
-- between the read of the old balance and the write:
--   target = keep * Counts + amount, gain = target - Counts,
--   fee    = percent * gain / 100, halves to the even neighbour, 0 unless gain > 0,
--   Counts = target - fee, Bonus = Bonus + fee,
-- written only where the old Counts and both new values lie inside signed
-- 32 bits and the new Counts is at least `lowest`; otherwise no row changes.
-- A NULL Counts or Bonus counts as 0. The statement begins with UPDATE so
-- that every driver counts the rows it changed. It changes the one row its
-- lookup finds (the first by rowid where a database not made by this system
-- holds the name in several letter cases).
-- Values: keep, amount, percent, lowest, name, name.
UPDATE USERDATA SET Counts = settled.counts, Bonus = settled.bonus
FROM (
  WITH
    given AS (SELECT CAST(? AS BIGINT) AS keep, CAST(? AS BIGINT) AS amount,
                     CAST(? AS BIGINT) AS pct, CAST(? AS BIGINT) AS lowest),
    account AS (SELECT rowid AS id, COALESCE(Counts, 0) AS old, COALESCE(Bonus, 0) AS bonus
                FROM USERDATA
                WHERE Name = ? COLLATE NOCASE
                ORDER BY rowid LIMIT 1),
    moved AS (SELECT id, old, bonus, lowest, pct, keep * old + amount AS target FROM given, account),
    gained AS (SELECT *, target - old AS gain, pct * (target - old) AS product FROM moved),
    split AS (SELECT *, ABS(product) / 100 AS quotient, ABS(product) % 100 AS remainder FROM gained),
    rounded AS (SELECT *, quotient + CASE WHEN remainder > 50 OR (remainder = 50 AND quotient % 2 = 1)
                                          THEN 1 ELSE 0 END AS magnitude
                FROM split),
    charged AS (SELECT *, CASE WHEN gain <= 0 THEN 0 WHEN product < 0 THEN -magnitude ELSE magnitude END AS fee
                FROM rounded)
  SELECT id, target - fee AS counts, bonus + fee AS bonus
  FROM charged
  WHERE old BETWEEN -2147483648 AND 2147483647
    AND target - fee BETWEEN -2147483648 AND 2147483647
    AND bonus + fee BETWEEN -2147483648 AND 2147483647
    AND target - fee >= lowest
) AS settled
WHERE Name = ? COLLATE NOCASE AND USERDATA.rowid = settled.id
