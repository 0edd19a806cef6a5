-- The card numbers that equal another one without regard to letter case
-- (several rows for one, in a database not made by this system), each with
-- its group's text, group by group.
SELECT translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" AS grp, CARDID AS value
FROM APPEND
WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" IN (SELECT translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" FROM APPEND GROUP BY 1 HAVING COUNT(*) > 1)
ORDER BY 1, CARDID COLLATE "C"
