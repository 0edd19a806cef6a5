-- The one update of Counts and Bonus (AccountStore's move). The account's
-- row is read by the statement that writes it, locked (FOR UPDATE
-- gives its newest version), so no other writer comes
-- between the read of the old balance and the write:
--   target = keep * Counts + amount, gain = target - Counts,
--   fee    = percent * gain / 100, halves to the even neighbour, 0 unless gain > 0,
--   Counts = target - fee, Bonus = Bonus + fee,
-- written only where the old Counts and both new values lie inside signed
-- 32 bits and the new Counts is at least `lowest`; otherwise no row changes.
-- A NULL Counts or Bonus counts as 0. The statement begins with UPDATE so
-- that every driver counts the rows it changed. It changes the one row its
-- lookup finds, by its exact stored name (the first in byte order where a
-- database not made by this system holds the name in several letter cases).
--
-- With m = |percent| x gain, the fee's size halved to even is
-- (m + 50) / 100, less 1 where m / 100 ends in exactly .5 with an even whole
-- part (m % 200 = 50). The fee is worked out once, in a subquery the planner
-- keeps apart (OFFSET 0): folded into the guards, each use would copy its
-- whole expression, which PostgreSQL builds anew at every execution of the
-- kept statement. The row is found in a CTE, read once however often the
-- join asks: a subquery asked again would lock the next row of the same
-- name once this statement has changed the first.
-- Values: keep, amount, percent, lowest, name, name.
UPDATE USERDATA SET Counts = settled.counts, Bonus = settled.bonus
FROM (
  WITH account AS (SELECT Name AS stored, COALESCE(Counts, 0) AS old, COALESCE(Bonus, 0) AS bonus,
                          CAST(? AS BIGINT) * COALESCE(Counts, 0) + CAST(? AS BIGINT) AS target,
                          CAST(? AS BIGINT) AS pct, CAST(? AS BIGINT) AS lowest
                   FROM USERDATA
                   WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
                        = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
                   ORDER BY Name COLLATE "C" LIMIT 1
                   FOR UPDATE)
  SELECT stored, old, lowest, target - fee AS counts, bonus + fee AS bonus
  FROM (SELECT *, CASE WHEN target <= old THEN 0
                       ELSE CASE WHEN pct < 0 THEN -1 ELSE 1 END
                            * ((ABS(pct) * (target - old) + 50) / 100
                               - CASE WHEN ABS(pct) * (target - old) % 200 = 50 THEN 1 ELSE 0 END) END AS fee
        FROM account
        OFFSET 0) AS charged
) AS settled
WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
    = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
  AND Name = settled.stored
  AND settled.old BETWEEN -2147483648 AND 2147483647
  AND settled.counts BETWEEN -2147483648 AND 2147483647
  AND settled.bonus BETWEEN -2147483648 AND 2147483647
  AND settled.counts >= settled.lowest
