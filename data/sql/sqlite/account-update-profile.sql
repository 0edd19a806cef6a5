-- Changes the one row its lookup finds (the first by rowid where a database not
-- made by this system holds the name in several letter cases).
-- The account is the one with this name and current password, as the login
-- finds it. Values: password, Sex, Age, Email, Oicq, Tel, Handset, name,
-- current password.
UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?, Handset = ?
WHERE rowid = (SELECT rowid FROM USERDATA WHERE Name = ? COLLATE NOCASE AND Pswd = ? COLLATE NOCASE
               ORDER BY rowid LIMIT 1)
