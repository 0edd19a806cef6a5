-- Changes the one row its lookup finds, by its exact stored name (the first in
-- byte order where a database not made by this system holds the name in
-- several letter cases).
-- Values: name.
DELETE FROM USERDATA
USING (SELECT Name AS stored FROM USERDATA WHERE translate(Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
       ORDER BY Name COLLATE "C" LIMIT 1) AS found
WHERE translate(USERDATA.Name, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(found.stored, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') AND USERDATA.Name = found.stored
