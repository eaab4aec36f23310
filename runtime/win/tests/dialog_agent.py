#!/usr/bin/python3
# A dialog agent for tests: reads the dialog's request from standard input, appends it as one line
# to $DIALOG_LOG (when set; with the first bytes of a custom icon's file) and answers what it is told to:
#   - a title "answer:<text>" answers <text>;
#   - otherwise $DIALOG_ANSWER is the answer;
#   - the answer "default" accepts a save dialog's proposal: its folder joined with its file name;
#   - the answer "later:<seconds>:<answer>" answers <answer> after that many seconds;
#   - the answer "hold" writes "shown" to the FIFO $DIALOG_FIFO and then waits for 30 seconds
#     before it gives up and answers {"button": 999}, so that a box closed from outside answers
#     long before it would.
import json
import os
import sys
import time

request = json.load(sys.stdin)
icon = request.get('options', {}).get('iconFile')
if icon:
    # What the custom icon's file holds while the box shows: its first bytes.
    with open(icon, 'rb') as f:
        request['iconStart'] = f.read(8).hex()
log = os.environ.get('DIALOG_LOG')
if log:
    with open(log, 'a') as f:
        f.write(json.dumps(request) + '\n')
title = request.get('options', {}).get('title', '')
answer = title[len('answer:'):] if title.startswith('answer:') else os.environ.get('DIALOG_ANSWER', '')
if answer == 'default':
    options = request.get('options', {})
    answer = json.dumps({'accepted': True,
                         'path': os.path.join(options.get('folder', ''), options.get('fileName', ''))})
if answer.startswith('later:'):
    _, seconds, answer = answer.split(':', 2)
    time.sleep(float(seconds))
if answer == 'hold':
    with open(os.environ['DIALOG_FIFO'], 'w') as fifo:
        fifo.write('shown\n')
    time.sleep(30)
    answer = '{"button": 999}'
sys.stdout.write(answer)
