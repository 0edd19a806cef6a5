-- The account is the one with this name and current password, as the login
-- finds it. Values: password, Sex, Age, Email, Oicq, Tel, Handset, name,
-- current password.
UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?, Handset = ?
WHERE Name = ? AND Pswd = ?
