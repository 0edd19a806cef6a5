-- Values: name.
DELETE FROM USERDATA WHERE Name = ?
