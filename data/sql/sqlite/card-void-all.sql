-- Marks every new card used, crediting nobody (kpdb void-cards --all).
UPDATE APPEND SET MARKER = 1, TIMEIN = datetime('now', 'localtime') WHERE MARKER = 0
