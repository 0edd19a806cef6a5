-- Changes the one row its lookup finds (the first by rowid where a database not
-- made by this system holds the name in several letter cases).
-- Values: password, name.
UPDATE USERDATA SET Pswd = ?
WHERE rowid = (SELECT rowid FROM USERDATA WHERE Name = ? COLLATE NOCASE ORDER BY rowid LIMIT 1)
