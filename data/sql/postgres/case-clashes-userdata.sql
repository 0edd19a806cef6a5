-- The account names that equal another one without regard to letter case
-- (several rows for one, in a database not made by this system), each with
-- its group's text, group by group.
SELECT translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" AS grp, Name AS value
FROM USERDATA
WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" IN (SELECT translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') COLLATE "C" FROM USERDATA GROUP BY 1 HAVING COUNT(*) > 1)
ORDER BY 1, Name COLLATE "C"
