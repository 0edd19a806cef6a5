-- Values: name.
SELECT Name FROM USERDATA WHERE Name = ?
