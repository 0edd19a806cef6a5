-- Marks the card that card-find finds used, only while it is still new. Values: card number.
UPDATE APPEND SET MARKER = 1, TIMEIN = datetime('now', 'localtime')
WHERE rowid = (SELECT rowid FROM APPEND WHERE CARDID = ? COLLATE NOCASE ORDER BY rowid LIMIT 1) AND MARKER = 0
