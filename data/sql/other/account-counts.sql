-- Values: name.
SELECT Counts FROM USERDATA WHERE Name = ?
