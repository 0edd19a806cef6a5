-- The profile of an account, and whether the one who asks is its owner.
-- Values: the one who asks, name.
SELECT Sex, Age, Email, Oicq, Tel, Handset,
       CASE WHEN Name = ? COLLATE NOCASE THEN 1 ELSE 0 END AS Own
FROM USERDATA
WHERE Name = ? COLLATE NOCASE
ORDER BY rowid LIMIT 1
