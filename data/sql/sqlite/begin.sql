-- A transaction that takes the write lock at once: a row read inside it
-- cannot be changed by another writer before the write.
BEGIN IMMEDIATE
