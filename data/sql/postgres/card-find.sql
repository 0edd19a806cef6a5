-- Values: card number.
SELECT PASSWD, NUMBER, MARKER FROM APPEND WHERE translate(CARDID, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = translate(?, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')
ORDER BY CARDID COLLATE "C" LIMIT 1
