#!/usr/bin/env python3
"""Writes quillet_trace.txt beside this file, or into the directory given as
its argument: the expected trace of the scripted race in quillet_test.cpp,
computed by a separate model of quillet's law, not by the plug-in. The
golden.quillet test runs it into the build tree and fails when its output
differs from the committed file. Run it here only after a deliberate change
of the law or the race, and check what changed."""
import math, os, struct, sys
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE
def f32(v):
    if math.isinf(v) or math.isnan(v): return v
    return struct.unpack('f', struct.pack('f', v))[0]
R2D = 57.29577951308232
def az(dy, dx):
    if abs(dx) > 0.0001: return math.atan2(dy, dx) * R2D
    return 90.0 if dy > 0 else -90.0
def norm(a):
    if a < -180: return a + 360
    if a > 180: return a - 360
    return a
def dist(x1,y1,x2,y2):
    dx=x2-x1; dy=y2-y1; return math.sqrt(dx*dx+dy*dy)
def F(v): return '%.5f' % v

class Quillet:
    def __init__(s):
        s.PrevX=s.PrevY=0.0
        s.trace=["TimeDelta\tTimeNew\tX\tY\tHeading\tnWpCount\tWpX\tWpY\tWpHead\tWpAz\tWpDist\tWpAzAbs\tWpAzSign\tMoteur\tVolant\tFrein\tbIsBlocked\tSpeed\n"]
    def step(s, dt,t,x,y,h,wps,blocked=0):
        dt=f32(dt);t=f32(t);x=f32(x);y=f32(y);h=f32(h)
        wp=(f32(wps[0][0]),f32(wps[0][1])); n=len(wps)
        brakes=0.0; Speed=-1.0
        if s.PrevX!=0 or s.PrevY!=0: Speed = dist(s.PrevX,s.PrevY,x,y)/dt if dt>0 else 0.0
        WpHead=az(wp[1]-y,wp[0]-x); WpAz=norm(WpHead-h); A=abs(WpAz); sg=-1 if WpAz<0 else 1
        WpDist=dist(x,y,wp[0],wp[1])
        dtq = f32(0.1) if WpDist<8 else f32(0.2) if WpDist<12 else f32(0.5) if WpDist<16 else 1.0
        k=f32(0.022222223)
        if A>170: steer=1.0; torque=0.0 if Speed>10 else f32(0.1)
        elif A>45: steer=float(sg); torque=0.0 if Speed>15 else f32(0.1)
        elif A>30: steer=0.5*sg; torque=0.0 if Speed>20 else f32(0.25)
        elif A>15: steer=f32(WpAz*k); torque=0.0 if Speed>20 else f32(0.5)
        else: steer=f32(WpAz*k); torque=dtq
        if WpDist<16 and Speed>20 and A<1: torque=0.0; brakes=1.0
        if blocked: torque=1.0
        if s.PrevX==0 and s.PrevY==0: torque=1.0; steer=0.0; brakes=0.0
        s.PrevX=x; s.PrevY=y
        r="%s\t%s\t%s\t%s\t%s\t" % (F(dt),F(t),F(x),F(y),F(h))
        r+="%d\t%s\t%s\t" % (n,F(wp[0]),F(wp[1]))
        r+="%s\t%s\t%s\t" % (F(WpHead),F(WpAz),F(WpDist))
        r+="%s\t%d\t%s\t%s\t%s\t%d\t%s\n" % (F(A),sg,F(f32(torque)),F(f32(steer)),F(brakes),blocked,F(Speed))
        s.trace.append(r)
        return f32(torque),f32(steer),brakes
W=[(100,40),(200,50),(200,90),(150,120),(100,120)]
steps=[ # dt,t,cur,x,y,h,blocked
 (0.1,0.1,0,40,30,10,0),   # first: Speed -1, full drive straight
 (0.1,0.2,0,42,30.5,10,0), # straight ahead, far: torque 1
 (1.0,1.2,0,70,36,-30,0),  # 38 degrees off to the left at speed 28.6: half steer, torque 0
 (1.0,2.2,0,85,38,25,0),   # -17 off at speed 15.1: steer WpAz/45, torque 0.5
 (0.5,2.7,0,93,39,8,0),    # 0.1 off, 7.1 away at speed 16.1: distance torque 0.1
 (0.25,2.95,1,100.2,40.3,5.7,0),
 (2.0,4.95,1,150,45,5.7,0),
 (0.5,5.45,1,188,48.8,5.7,0), # 12.06 away at 76: arrival brake (within 1 degree)
 (0.25,5.7,1,193,49.3,5.7,1), # blocked during the arrival brake: torque 1, brakes 1
 (0.5,6.2,2,199,55,100,0),    # -11.6 off at 16.6: steer WpAz/45
 (0.5,6.7,2,201,60,150,0),    # -58 off at 10.8: full steer, torque 0.1
 (0.5,7.2,2,200,70,-90,0),    # 180 off: U-turn, steer 1
 (0.0,7.2,2,200,70,-90,0),    # timeDelta 0: speed 0
]
q=Quillet()
for dt,t,cur,x,y,h,bl in steps: q.step(dt,t,x,y,h,W[cur:],bl)
open(os.path.join(OUT,'quillet_trace.txt'),'w',newline='').write(''.join(q.trace))
