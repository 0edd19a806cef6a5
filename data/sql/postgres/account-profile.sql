-- The profile of an account, and whether the one who asks is its owner.
-- Values: the one who asks, name.
SELECT Sex, Age, Email, Oicq, Tel, Handset,
       CASE WHEN translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') THEN 1 ELSE 0 END AS Own
FROM USERDATA
WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
ORDER BY Name COLLATE "C" LIMIT 1
