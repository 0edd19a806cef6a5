-- Marks a card used, only while it is still new. Values: card number.
UPDATE APPEND SET MARKER = 1, TIMEIN = datetime('now', 'localtime')
WHERE CARDID = ? COLLATE NOCASE AND MARKER = 0
