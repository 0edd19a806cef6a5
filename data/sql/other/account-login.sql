-- The balance of the account with this name and password.
-- Values: name, password.
SELECT Counts FROM USERDATA WHERE Name = ?
  AND Pswd = ?
