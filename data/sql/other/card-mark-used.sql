-- Marks a card used, only while it is still new. Values: card number.
UPDATE APPEND SET MARKER = 1, TIMEIN = to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')
WHERE CARDID = ? AND MARKER = 0
