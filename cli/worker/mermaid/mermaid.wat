;; Diagram renderer placeholder for the worker package.
;;
;; Speaks the host protocol the worker's Mermaid bridge expects: the host copies the
;; diagram source and the CSS into memory through write_args_to_buffer, the module
;; answers through send_result_to_host and returns a status (0: the answer is JSON).
;; This build carries no renderer, so every diagram gets the "unavailable" answer.
(module
  (import "typst_env" "wasm_minimal_protocol_write_args_to_buffer"
    (func $write_args (param i32)))
  (import "typst_env" "wasm_minimal_protocol_send_result_to_host"
    (func $send_result (param i32 i32)))

  (memory (export "memory") 2)

  ;; The answer lives at offset 0; arguments are copied in behind it.
  (data (i32.const 0)
    "{\"error\":\"The Mermaid renderer is not included in this build.\",\"code\":\"unavailable\"}")
  (global $answer_len i32 (i32.const 84))
  (global $args_at i32 (i32.const 4096))

  (func (export "render") (param $source_len i32) (param $css_len i32) (result i32)
    (local $needed i32)
    (local $pages i32)
    ;; Make room for the arguments before the host copies them in.
    (local.set $needed
      (i32.add (global.get $args_at)
        (i32.add (local.get $source_len) (local.get $css_len))))
    (local.set $pages
      (i32.shr_u (i32.add (local.get $needed) (i32.const 65535)) (i32.const 16)))
    (if (i32.gt_u (local.get $pages) (memory.size))
      (then
        (if (i32.eq (memory.grow (i32.sub (local.get $pages) (memory.size))) (i32.const -1))
          (then (return (i32.const 1))))))
    (call $write_args (global.get $args_at))
    (call $send_result (i32.const 0) (global.get $answer_len))
    (i32.const 0)))
