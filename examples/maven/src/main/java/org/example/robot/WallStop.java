package org.example.robot;

import tuvra.Tuvra;
import tuvra.TuvraSensorReading;

/**
 * Drives straight ahead and stops when a front proximity sensor sees something within about
 * 5 cm. Usage: {@code WallStop [--steps N]}: at most N readings (default 2000).
 */
public final class WallStop {
    /** A raw proximity value above this means something lies within about 5 cm. */
    static final int NEAR = 100;
    static final int SPEED = 120;

    private final Tuvra robot;
    private boolean stopped;

    public WallStop(Tuvra robot) {
        this.robot = robot;
    }

    /** One reading of the front sensors and one command to the wheels; true once stopped. */
    public boolean step() {
        if (!stopped) {
            TuvraSensorReading p = robot.readProximitySensors();
            stopped = p.leftSensors[0] > NEAR || p.rightSensors[0] > NEAR
                    || p.leftSensors[1] > NEAR || p.rightSensors[1] > NEAR;
            robot.setSpeed(stopped ? 0 : SPEED, stopped ? 0 : SPEED);
        }
        return stopped;
    }

    public static void main(String[] args) {
        int steps = args.length == 2 && args[0].equals("--steps") ? Integer.parseInt(args[1]) : 2000;
        try (Tuvra robot = Tuvra.open()) {
            System.out.println(robot.getSoftwareVersion() + ", battery " + robot.getBatteryVoltage()
                    + " mV");
            WallStop program = new WallStop(robot);
            int step = 0;
            while (step < steps && !program.step()) {
                step++;
            }
            System.out.println(program.stopped ? "stopped at a wall after " + step + " steps"
                    : "no wall in " + steps + " steps");
        }
    }
}
