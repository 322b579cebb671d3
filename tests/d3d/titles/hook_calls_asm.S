// A call of D3DDevice_SetTextureState_BumpEnv whose return address the
// title can name (traced_bump_env_return): the --trace line must show it.
    .text
    .globl traced_bump_env
    .type traced_bump_env, @function
traced_bump_env:
    pushl $0xfeedface
    pushl $2
    pushl $0xabcdef01
    movl $0x35DE30, %eax
    call *%eax                   // the stub pops the 12 argument bytes
    .globl traced_bump_env_return
traced_bump_env_return:
    ret
    .size traced_bump_env, . - traced_bump_env

    .section .note.GNU-stack, "", @progbits
