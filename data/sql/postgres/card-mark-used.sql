-- Marks the card that card-find finds used (by its exact stored number),
-- only while it is still new. Values: card number.
UPDATE APPEND SET MARKER = 1, TIMEIN = to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS')
FROM (SELECT CARDID AS stored FROM APPEND WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
      ORDER BY CARDID COLLATE "C" LIMIT 1) AS found
WHERE translate(APPEND.CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(found.stored, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') AND APPEND.CARDID = found.stored AND MARKER = 0
