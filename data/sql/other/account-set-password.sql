-- Values: password, name.
UPDATE USERDATA SET Pswd = ? WHERE Name = ?
