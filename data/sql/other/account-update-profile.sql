-- Values: password, Sex, Age, Email, Oicq, Tel, Handset, name.
UPDATE USERDATA SET Pswd = ?, Sex = ?, Age = ?, Email = ?, Oicq = ?, Tel = ?, Handset = ?
WHERE Name = ?
