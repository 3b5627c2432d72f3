-- Migration: 4000000 -> 4000001
-- Drawing scopes are gone: the scope columns of the global state, the local
-- state, issue anchors and elements are dropped, with the element scope index.
BEGIN IMMEDIATE;

ALTER TABLE jex_global_state DROP COLUMN main_scope;
ALTER TABLE jex_global_state DROP COLUMN scope_exponent_threshold;
ALTER TABLE jex_local_state DROP COLUMN scope;
ALTER TABLE jex_issue_anchors DROP COLUMN canvas_scope;
DROP INDEX IF EXISTS idx_elements_scope;
ALTER TABLE elements DROP COLUMN scope;

PRAGMA user_version = 4000001;
COMMIT;
