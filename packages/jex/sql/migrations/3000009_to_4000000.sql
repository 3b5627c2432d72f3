-- Migration: 3000009 -> 4000000
-- The first schema of major version 4: the layout is that of 3000009.
BEGIN IMMEDIATE;
PRAGMA user_version = 4000000;
COMMIT;
