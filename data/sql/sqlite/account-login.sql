-- The balance of the account with this name and password.
-- Values: name, password.
SELECT Counts FROM USERDATA WHERE Name = ? COLLATE NOCASE
  AND Pswd = ? COLLATE NOCASE
ORDER BY rowid LIMIT 1
