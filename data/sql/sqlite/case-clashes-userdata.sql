-- The account names that equal another one without regard to letter case
-- (several rows for one, in a database not made by this system), each with
-- its group's text, group by group.
SELECT clash.grp AS grp, found.Name AS value
FROM (SELECT Name AS grp FROM USERDATA GROUP BY Name COLLATE NOCASE HAVING COUNT(*) > 1) AS clash
JOIN USERDATA AS found ON found.Name = clash.grp COLLATE NOCASE
ORDER BY clash.grp COLLATE NOCASE, found.Name COLLATE BINARY
