
@
P»‚("
 @PZ2X à≤c∫complete
@PZ2b0:s≤c∫async
@PZ2TX≤c∫step
@PZ2e0:s≤c∫async
@PZ2SP	≤c∫flow
@PZ2FP	≤c∫flow
@PZ2Ip≤c∫global
@PZ2ip≤c∫process
@PZ2R≤c∫mark
(@PZ""2workerRname2M∫thread_name
'@PZ!"2procRname2M∫process_name
@PZ2O0≤c∫snapshot
@ PZ2Cê	ò
≤c∫other
@!PZ2bP∫	no thread