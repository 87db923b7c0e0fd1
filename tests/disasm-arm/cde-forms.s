@ Custom Datapath Extension forms for coprocessor 0, assembled by the
@ differential test and disassembled back with coproc0=cde.
.syntax unified
.thumb
cx1 p0, r1, #5
cx1a p0, r1, #5
cx1d p0, r2, r3, #7
cx2 p0, r1, r2, #3
cx2da p0, r2, r3, r4, #1
cx3 p0, r1, r2, r3, #2
cx3d p0, r2, r3, r4, r5, #1
vcx1 p0, s3, #100
vcx1 p0, d3, #100
vcx1a p0, q3, #100
vcx2 p0, s3, s4, #10
vcx2 p0, d3, d4, #10
vcx2 p0, q3, q4, #10
vcx3 p0, s3, s4, s5, #3
vcx3 p0, d3, d4, d5, #3
vcx3a p0, q3, q4, q5, #3
cx1 p0, apsr_nzcv, #0
