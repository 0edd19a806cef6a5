-- Changes the one row its lookup finds, by its exact stored name (the first in
-- byte order where a database not made by this system holds the name in
-- several letter cases).
-- The account is the one with this name and current password, as the login
-- finds it. Values: password, Sex, Age, Email, Oicq, Tel, Handset, name,
-- current password.
UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?, Handset = ?
FROM (SELECT Name AS stored FROM USERDATA
      WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
        AND translate(Pswd, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
      ORDER BY Name COLLATE "C" LIMIT 1) AS found
WHERE translate(USERDATA.Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(found.stored, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') AND USERDATA.Name = found.stored
