-- The card a load reads before it marks and credits (CardStore's load):
-- its NUMBER, whether the given password opens it (PASSWD equal byte for
-- byte; a NULL PASSWD is the empty one, a NULL password opens nothing) and
-- whether it is accepted: opened, unused (MARKER 0) and its NUMBER above 0.
-- Values: card password, card number.
SELECT NUMBER, opened, CASE WHEN opened = 1 AND MARKER = 0 AND NUMBER > 0 THEN 1 ELSE 0 END AS accepted
FROM (SELECT NUMBER, MARKER, CASE WHEN COALESCE(PASSWD, '') = ? THEN 1 ELSE 0 END AS opened
      FROM APPEND WHERE CARDID = ?) AS found
