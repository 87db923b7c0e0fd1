@ Entry point and signal handler of the iWMMXt probe guest: the handler
@ steps over the faulting word and records the signal for the case.
	.text
	.arm
	.global _start
_start:
	ldr sp, =iw_stack_top
	bl iw_main
	mov r0, #0
	mov r7, #1
	svc 0
	.global iw_signal_handler
iw_signal_handler:
	ldr r3, [r2, #92]      @ uc_mcontext.arm_pc
	add r3, r3, #4
	str r3, [r2, #92]
	ldr r3, =iw_signal
	str r0, [r3]
	bx lr
	.global iw_restorer
iw_restorer:
	mov r7, #173
	svc 0
	.bss
	.align 3
	.space 16384
iw_stack_top:
