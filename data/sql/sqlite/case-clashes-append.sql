-- The card numbers that equal another one without regard to letter case
-- (several rows for one, in a database not made by this system), each with
-- its group's text, group by group.
SELECT clash.grp AS grp, found.CARDID AS value
FROM (SELECT CARDID AS grp FROM APPEND GROUP BY CARDID COLLATE NOCASE HAVING COUNT(*) > 1) AS clash
JOIN APPEND AS found ON found.CARDID = clash.grp COLLATE NOCASE
ORDER BY clash.grp COLLATE NOCASE, found.CARDID COLLATE BINARY
