-- Marks every new card used, crediting nobody (kpdb void-cards --all).
UPDATE APPEND SET MARKER = 1, TIMEIN = to_char(LOCALTIMESTAMP, 'YYYY-MM-DD HH24:MI:SS') WHERE MARKER = 0
